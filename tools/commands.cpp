#include "commands.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>

#include "videolist_commands.h"
#include "vodbridge.h"

namespace cli {
namespace {

struct ReplyFree {
  void operator()(char* reply) const { free_ptr(reply); }
};
using Reply = std::unique_ptr<char, ReplyFree>;

const Command& command(std::string_view name) {
  for (const Command& c : commands()) {
    if (name == c.name) return c;
  }
  std::abort();
}

int runEncrypt(const Args& args) {
  if (args.size() != 1) return usageError(command("encrypt"), "expected one TEXT");
  std::string text = argumentOrStdin(args[0]);
  Reply cipher(core_encrypt(text.data()));
  std::printf("%s\n", cipher.get());
  return kExitOk;
}

int runDecrypt(const Args& args) {
  if (args.size() != 1) return usageError(command("decrypt"), "expected one CIPHER");
  std::string cipher = argumentOrStdin(args[0]);
  Reply text(core_decrypt(cipher.data()));
  if (text.get()[0] == '\0') {
    std::fputs("vodbridge: not cipher text of this build (or an empty text)\n", stderr);
    return kExitFailure;
  }
  std::printf("%s\n", text.get());
  return kExitOk;
}

int runGet(const Args& args) {
  std::vector<std::string> addresses;
  bool plain = false;
  for (const std::string& arg : args) {
    if (arg == "--plain") {
      plain = true;
    } else {
      addresses.push_back(arg);
    }
  }
  if (addresses.size() != 1) return usageError(command("get"), "expected one ADDRESS");
  std::string address = argumentOrStdin(addresses[0]);
  Reply encrypted(plain ? core_encrypt(address.data()) : nullptr);
  Reply body(get_url(plain ? encrypted.get() : address.data()));
  std::size_t length = std::strlen(body.get());
  if (length == 0) {
    std::fputs("vodbridge: the fetch failed (or the body is empty)\n", stderr);
    return kExitFailure;
  }
  std::fwrite(body.get(), 1, length, stdout);
  return kExitOk;
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"encrypt", "TEXT",
       "Prints the Base64 cipher text of TEXT (\"-\" reads the text from standard input, "
       "taken as it is, up to its first NUL byte).",
       runEncrypt},
      {"decrypt", "CIPHER",
       "Prints the text that CIPHER decrypts to (\"-\" reads the cipher text from standard "
       "input; line breaks in it are skipped). Exits 1 if CIPHER is not cipher text of this "
       "build.",
       runDecrypt},
      {"get", "ADDRESS [--plain]",
       "Fetches the address that the cipher text ADDRESS decrypts to (with --plain, ADDRESS "
       "itself) and prints the body as the library returns it: up to its first NUL byte. "
       "Proxies and trusted certificates come from the environment. Exits 1 if the fetch "
       "failed or the body is empty.",
       runGet},
      {"list", "ENCURL T PG H [--plain] [--pretty]",
       "Asks the video-catalogue server at the encrypted base address ENCURL for one page of "
       "its list (api_json with T, PG and H) and prints the reply: one compact line as the "
       "library returns it, or with --pretty laid out for reading. With --plain, ENCURL is the "
       "address itself, encrypted first. Exits 1 unless the reply has code 1.",
       runList},
      {"demo", "[--pretty]",
       "Starts a small catalogue server on 127.0.0.1 (an ephemeral port) serving a sample "
       "page, asks it for its list through api_json, prints the reply (with --pretty laid out "
       "for reading) and the request the server saw, and stops the server. Exits 1 unless the "
       "reply has code 1.",
       runDemo},
  };
  return all;
}

int usageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "vodbridge %s: %s\nusage: vodbridge %s %s\n", command.name, message.c_str(),
               command.name, command.synopsis);
  return kExitUsage;
}

std::string argumentOrStdin(const std::string& argument) {
  if (argument != "-") return argument;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace cli
