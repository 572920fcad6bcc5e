// The JPEG decoder with the storage of its coefficients chosen by the caller:
// the decoder table uses the default budget; tests and the fuzz target pack
// small files too, or give a small budget.
//
// Internal to the decoders.
#pragma once

#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/jpeg/CoefficientStore.h"

namespace glyphmint::codecs {

bool SniffJpeg(Bytes bytes);
DecodedImage DecodeJpeg(Bytes bytes, const DecodeLimits& limits);
DecodedImage DecodeJpeg(Bytes bytes, const DecodeLimits& limits, const CoefficientBudget& budget);
// The same from the loader's input: a file is read a buffer at a time.
DecodedImage DecodeJpeg(const ByteSource& input, const DecodeLimits& limits);
DecodedImage DecodeJpeg(const ByteSource& input, const DecodeLimits& limits,
                        const CoefficientBudget& budget);

}  // namespace glyphmint::codecs
