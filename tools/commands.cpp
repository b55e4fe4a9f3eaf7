// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cstdio>

#include "help.h"
#include "library.h"
#include "serve_command.h"
#include "videolist_commands.h"
#include "vodbridge.hpp"

namespace cli {
namespace {

// Holds the table of subcommands, the functions behind the simpler ones and the error reports they
// share. A command is looked up by name and run through its function pointer with an Invocation.
// The run functions index operands without a test, so the operand count must have been checked
// against the table first, as parseCommandLine() does. Results go to standard output, messages to
// standard error, and the return value is the exit status.
int runEncrypt(const Invocation& invocation) {
  std::printf("%s\n", vodbridge::encrypt(invocation.operands[0]).c_str());
  return kExitOk;
}

int runDecrypt(const Invocation& invocation) {
  const std::string text = vodbridge::decrypt(invocation.operands[0]);
  // An empty result is the one sign of failure, so the cipher text of an empty text ends here as
  // well; the message lists that case.
  if (text.empty()) {
    std::fprintf(stderr,
                 "vodbridge decrypt: CIPHER does not decrypt with this library (key id %s); it "
                 "was made with another passphrase, is not cipher text, or is that of an empty "
                 "text\n",
                 libraryKeyId().c_str());
    return kExitFailure;
  }
  std::printf("%s\n", text.c_str());
  return kExitOk;
}

int runGet(const Invocation& invocation) {
  const bool plain = invocation.has("--plain");
  const std::string& argument = invocation.operands[0];
  // fetch() is given cipher text either way: with --plain the address is encrypted first,
  // otherwise the operand is passed on as it is.
  const std::string body = vodbridge::fetch(plain ? vodbridge::encrypt(argument) : argument);
  if (body.empty()) {
    // With --plain the operand was never cipher text, so nullptr keeps failure() from trying to
    // decrypt it and blaming the key.
    return failure("get", invocation, "the fetch failed or the body is empty", plain ? nullptr : &argument);
  }
  // Written by length and without a line break added, so that the output is exactly the body.
  std::fwrite(body.data(), 1, body.size(), stdout);
  return kExitOk;
}

}  // namespace

bool Invocation::has(std::string_view flag) const {
  // Compares contents, not pointers, and needs the full name with its dashes, such as "--plain".
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

const std::vector<Command>& commands() {
  // Built on the first call and kept until the program ends, so pointers from findCommand() stay
  // valid. The number in each entry must match the words in its operand text, as with 4 for
  // "ENCURL T PG H": the parser checks the number, while the help and the error messages show the
  // text.
  static const std::vector<Command> all = {
      {"encrypt",
       "TEXT",
       1,
       {},
       "Prints the Base64 cipher text of TEXT, taken up to its first NUL byte.",
       runEncrypt},
      {"decrypt",
       "CIPHER",
       1,
       {},
       "Prints the text that CIPHER decrypts to (line breaks in CIPHER are skipped). Exits 1 "
       "if CIPHER is not cipher text of the loaded library, naming that library's key id.",
       runDecrypt},
      {"get",
       "ADDRESS",
       1,
       {{"--plain", "ADDRESS is the address itself, encrypted first"}},
       "Fetches the address that the cipher text ADDRESS decrypts to and prints the body as "
       "the library returns it: up to its first NUL byte. Proxies and trusted certificates "
       "come from the environment. Exits 1 if the fetch failed or the body is empty, and "
       "says what to try.",
       runGet},
      {"list",
       "ENCURL T PG H",
       4,
       {{"--plain", "ENCURL is the base address itself, encrypted first"},
        {"--pretty", "lay the reply out for reading"}},
       "Asks the video-catalogue server at the encrypted base address ENCURL for one page of "
       "its list (api_json with T, PG and H) and prints the reply: one compact line as the "
       "library returns it, or with --pretty laid out for reading. Exits 1 unless the reply "
       "has code 1, and says what to try.",
       runList},
      {"demo",
       "",
       0,
       {{"--pretty", "lay the reply out for reading"}},
       "Starts a small catalogue server on 127.0.0.1 (an ephemeral port) serving a sample "
       "page, asks it for its list through api_json, prints the reply on standard output "
       "and what it did and the request the server saw on standard error, and stops the "
       "server. Exits 1 unless the reply has code 1.",
       runDemo},
      {"serve",
       "",
       0,
       {{"--background", "serve for a minute, detached, and return at once"}},
       "Starts the demo's catalogue server on 127.0.0.1 (an ephemeral port) and prints its base "
       "address, for a host to try: ./host \"$(vodbridge serve --background)\". Serves until "
       "interrupted, or with --background for a minute in a process of its own.",
       runServe},
  };
  return all;
}

// The match is exact: case matters and abbreviations are not accepted.
const Command* findCommand(std::string_view name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int usageError(const Command& command, const std::string& message) {
  // The text ends in "Usage: " without a line break because printUsageLine() completes that line.
  std::fprintf(stderr, "vodbridge %s: %s\nUsage: ", command.name, message.c_str());
  printUsageLine(stderr, command);
  return kExitUsage;
}

int failure(std::string_view command, const Invocation& invocation, const std::string& what,
            const std::string* cipher) {
  // A string_view need not end in a NUL byte, which "%s" relies on, hence the copy.
  const std::string name(command);
  // Cipher text that does not decrypt is the more precise cause, so it is tested before the
  // general messages. The null test must come first, since callers pass nullptr when they had no
  // cipher text to blame. The hint about -v is given only while the trace is off; with it on, the
  // last branch prints the bare message.
  if (cipher != nullptr && vodbridge::decrypt(*cipher).empty()) {
    std::fprintf(stderr,
                 "vodbridge %s: %s: the cipher text given does not decrypt with this library "
                 "(key id %s); it was made with another passphrase, or is not cipher text\n",
                 name.c_str(), what.c_str(), libraryKeyId().c_str());
  } else if (!invocation.verbose) {
    std::fprintf(stderr, "vodbridge %s: %s; run it again with -v to see why\n", name.c_str(), what.c_str());
  } else {
    std::fprintf(stderr, "vodbridge %s: %s\n", name.c_str(), what.c_str());
  }
  return kExitFailure;
}

}  // namespace cli
