/*
 * Makes ICC profiles and JPEG files as byte vectors, without touching the disk. Each profile is
 * built through an lcms2 handle held by Profile and ends in ProfileBytes, which serialises it
 * before the handle closes. The RGB variants share RgbProfile and differ in primaries, curve and
 * name. Curves, texts and pipelines are freed by hand once lcms2 has its own copies. EncodeJpeg
 * stands apart and takes any ICC bytes as plain input.
 */
#include "tests/support/ImageFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace glyphmint::testing {

using Bytes = std::vector<std::uint8_t>;

namespace {

// A cmsHPROFILE is a void*, hence unique_ptr<void>. The deleter is not called for null, so a
// failed creation needs no special case.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// cmsWriteTag stores a copy, so the text is freed here.
void Describe(const Profile& profile, const char* name) {
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", name);
  cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
}

// The caller owns the curve. The parameters are g, a, b, c, d: an input of 0.02 lies below d and
// gives 0.02 / 12.92 = 0.00155, and 1 gives ((1 + 0.055) / 1.055)^2.4 = 1.
cmsToneCurve* SrgbCurve() {
  // lcms2's type 4 is ICC parametric function 3: (aX + b)^g above d, cX below.
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// Called for each grid node of the table. The input is ignored, and a return of 0 would abort the
// sampling.
int ConstantLab(const cmsUInt16Number[], cmsUInt16Number out[], void*) {
  // L* 50, a* 0, b* 0 in lcms2's 16-bit Lab encoding.
  out[0] = 0x8000;
  // a* and b* are value / 257 - 128, so 0x8080 = 32896 gives 128 - 128 = 0.
  out[1] = 0x8080;
  out[2] = 0x8080;
  return 1;
}

}  // namespace

Bytes ProfileBytes(cmsHPROFILE profile) {
  // The first save, without a buffer, only reports the size; the second fills the buffer. A null
  // profile gives an empty result, so callers may pass on a failed creation.
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) return {};
  Bytes out(size);
  if (!cmsSaveProfileToMem(profile, out.data(), &size)) return {};
  return out;
}

Bytes RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve, const char* name) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile profile(cmsCreateRGBProfile(&kD65, &primaries, curves));
  // Freed before the null check so that a failed creation does not leak it. The three entries are
  // one curve, so it is freed once.
  cmsFreeToneCurve(curve);
  if (!profile) return {};
  Describe(profile, name);
  return ProfileBytes(profile.get());
}

Bytes LinearRgbProfile() {
  return RgbProfile(kSrgbPrimaries, cmsBuildGamma(nullptr, 1.0), "Linear RGB");
}

Bytes LinearGrayProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
  Profile profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return ProfileBytes(profile.get());
}

// The temporary Profile lives to the end of the full expression, so it closes only after the bytes
// are saved.
Bytes SrgbProfile() { return ProfileBytes(Profile(cmsCreate_sRGBProfile()).get()); }

Bytes DisplayP3Profile() { return RgbProfile(kDisplayP3Primaries, SrgbCurve(), "Display P3"); }

Bytes UnnamedSrgbLikeProfile(bool gamma22) {
  return RgbProfile(kSrgbPrimaries, gamma22 ? cmsBuildGamma(nullptr, 2.2) : SrgbCurve(),
                    "Some RGB");
}

Bytes ConstantGreyCmykProfile() {
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  if (!profile) return {};
  // A v4 lutAtoBType: identity curves, the constant table, identity curves.
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
  cmsSetColorSpace(profile.get(), cmsSigCmykData);
  cmsSetPCS(profile.get(), cmsSigLabData);
  cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[4] = {identity, identity, identity, identity};
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // 3 grid points on each of 4 inputs make 3^4 = 81 nodes of 3 outputs; the sampler below fills
  // them.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, ConstantLab, nullptr, 0);
  // The stage copies the curves, which lets one identity curve fill every slot here and in the
  // last stage. The pipeline owns the inserted stages, so cmsPipelineFree releases them too.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, curves));
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  // The profile version must be set before this: lcms2 chooses the tag's form by it, and below 4
  // it would write an older lut type.
  cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  cmsFreeToneCurve(identity);
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
  Describe(profile, "Constant grey CMYK");
  return ProfileBytes(profile.get());
}

Bytes EncodeJpeg(const JpegPicture& picture) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // Must be set before jpeg_create_compress, which already reports errors through it. This
  // standard handler exits the process on a fatal error.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // Starting from null and 0 makes libjpeg allocate the buffer and grow it; it is ours to free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(picture.width);
  cinfo.image_height = JDIMENSION(picture.height);
  cinfo.input_components = picture.components;
  // Must precede jpeg_set_defaults, which derives the file's colour space from it. Any count other
  // than 1 or 4 is taken as RGB.
  cinfo.in_color_space = picture.components == 1   ? JCS_GRAYSCALE
                         : picture.components == 4 ? JCS_CMYK
                                                   : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, picture.quality, TRUE);
  if (picture.configure) picture.configure(cinfo);
  // Settings are fixed from here on. The ICC markers must come after this call and before the
  // first scanline.
  jpeg_start_compress(&cinfo, TRUE);
  if (!picture.iccProfile.empty())
    jpeg_write_icc_profile(&cinfo, picture.iccProfile.data(),
                           static_cast<unsigned>(picture.iccProfile.size()));
  // Rows are packed without padding: at width 5 with 3 components, row 2 starts at sample 30.
  const std::size_t stride = std::size_t(picture.width) * std::size_t(picture.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Buffer and size are final only after jpeg_finish_compress has flushed the output.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace glyphmint::testing
