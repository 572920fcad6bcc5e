// What every emblem subcommand shares: its arguments, statuses, messages,
// and reading and writing icon sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "emblemset/Emblemset.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::emblem {

using enum cli::ExitStatus;

struct Command;

// One run of a subcommand: its operands and the options it was given.
struct Invocation {
  const Command* command = nullptr;
  std::vector<std::string> operands;
  std::vector<std::string> flags;  // "--compat", "--names=mapped", "--output=x", ...
  bool verbose = false;            // -v, --verbose: a line for each step
  bool quiet = false;              // -q, --quiet: nothing on standard error

  bool has(const std::string& flag) const;
  // The value of "--name=value" or "--name value"; empty when not given.
  std::string value(const std::string& name) const;
};

struct Command {
  const char* name;
  const char* synopsis;  // operands and options after the name
  const char* summary;   // one line
  const char* help;      // the rest of `emblem NAME --help`
  // Options the command takes; those that take a value end in '='.
  std::vector<std::string> options;
  int (*run)(const Invocation& invocation);
  std::size_t minOperands;
  std::size_t maxOperands;
};

// Whether failure messages are printed (not with -q); set once per run.
void SetQuiet(bool quiet);

// "emblem: MESSAGE" on standard error (nothing with -q); gives `status`.
int Fail(int status, const std::string& message);
// Fail with the cause the library recorded for the failure that just
// happened: "MESSAGE: CAUSE", or MESSAGE alone when none is known.
int FailBecause(int status, const std::string& message);
// Fail with the system's reason for the call that just failed (errno).
int FailWithErrno(int status, const std::string& message);
// An input that gave no icon set: "SUBJECT could not be read: CAUSE", or
// SUBJECT followed by `otherwise` when its bytes are simply not of a kind
// read here (or no cause is known).
int ReadFailure(int status, const std::string& subject, const std::string& otherwise);
// A usage error of `command`: the message, then its synopsis; status 64.
int UsageError(const Command& command, const std::string& message);
// A progress line on standard error, only with -v.
void Progress(const Invocation& invocation, const std::string& line);

bool Exists(const std::string& path);
// How messages name an input: "standard input" for "-", else 'PATH'.
std::string Named(const std::string& path);
bool IsFolder(const std::string& path);
// True when the file begins like icns data ('icns').
bool LooksLikeIcns(const std::string& path);

// Reads an icns file as it is (well-formed icns data within the size limit),
// or null.
std::unique_ptr<Emblemset> ReadIcnsFile(const std::string& path);
// Reads all of standard input, at most `maxBytes`. kSuccess; or reports why not
// and gives kIoError (unreadable) or kDataError (more than `maxBytes`).
int ReadStandardInput(std::size_t maxBytes, std::vector<std::uint8_t>* bytes);
// The icns data of a file, or of standard input for "-", with the limits of
// an icns file. On failure reports why (66 missing, 65 not icns data, 74
// unreadable) and gives null with `*status` set.
std::unique_ptr<Emblemset> ReadIcnsInput(const std::string& path, int* status);
// True when the set holds well-formed icns data with at least one element.
bool IsIcnsData(const Emblemset& set);
// A full set built from an image as glyphmint builds it, with the
// high-resolution elements too when `withHighResolution`; null when the file
// is not an image that can be read.
std::unique_ptr<Emblemset> BuildFromImage(const std::string& path, bool withHighResolution);
// The picture at `path` or on standard input for "-": icns data as it is when
// `icnsAsIs`, else an image built into a full set. On failure reports why and
// gives null with `*status` set.
std::unique_ptr<Emblemset> ReadPictureInput(const std::string& path, bool icnsAsIs,
                                            bool withHighResolution, int* status);
// The image at `path` or on standard input for "-", decoded with `limits`;
// null (reported, `*status` set) when there is none.
std::unique_ptr<Image> ReadImageInput(const std::string& path, const DecodeLimits& limits,
                                      int* status);

// Whether `path` may be written: kSuccess when nothing is there, when --force was
// given, or when `replaceable` says the file there is one this command made
// (null: none is). Otherwise reports "'PATH' exists; -f replaces it" and
// gives kCannotCreate. Standard output ("-") is always kSuccess.
int MayWrite(const Invocation& invocation, const std::string& path,
             bool (*replaceable)(const std::string& path) = nullptr);

// `input`'s last path component with its extension (from its last '.')
// replaced by `extension`, in `folder` when given, else beside `input`:
// "art/x.svg" gives "art/x.icns", "x.iconset/" gives "x.icns".
std::string OutputNameFor(const std::string& input, const std::string& extension,
                          const std::string& folder = "");
// True when `name` ends in ".icns" (any case).
bool EndsWithIcns(const std::string& name);

// Runs `job` on each input in order; one input's failure does not stop the
// others. On a terminal, with more than one input and without -q, the count
// and the current input are shown on standard error while they run. Gives
// kSuccess when every job did, else the largest status among those that failed
// (so that an error outweighs test's "no").
int RunEach(const Invocation& invocation, const std::vector<std::string>& inputs,
            const std::function<int(const std::string& input)>& job);

// A job's work up to its writes: a failure's status (its message already
// given), or kSuccess and the step that writes its files.
struct PreparedJob {
  int status = kSuccess;
  std::function<int()> finish;
};

// As RunEach, with the inputs' preparation running concurrently on the pool,
// as many at once as the CPUs and the memory allow (each job stays under a
// run's peak): each job's messages are held back, and its messages and writes
// come in input order, as in a run one by one.
int RunEachConcurrently(const Invocation& invocation, const std::vector<std::string>& inputs,
                        const std::function<PreparedJob(const std::string& input)>& prepare);

// Jobs that RunEachConcurrently runs at once.
int JobsAtOnce();

// Writes the set's icns data to `path` atomically, or to standard output for
// "-". Gives kSuccess, or reports the failure and gives kCannotCreate / kIoError.
int WriteIconSet(const Emblemset& set, const std::string& path);

// Every subcommand, in the order help lists them.
const std::vector<const Command*>& Commands();

}  // namespace glyphmint::emblem
