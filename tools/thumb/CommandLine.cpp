/*
 * Turns the argument words into a thumbnail request, a cache fill, a help or version flag, or an
 * error text. One pass over the words gathers options and file names into local drafts of both
 * kinds of work. The checks after the loop pick the kind and refuse options that belong to the
 * other one. A draft is copied into the result only once it has passed them, so a result with an
 * error carries neither a request nor a fill.
 */
#include "tools/thumb/CommandLine.h"

#include <algorithm>

#include "platform/vcl/SysUtils.h"

namespace gp::thumb {
namespace {

// The value of an option given as "--name value" or "--name=value"; false when it is missing.
bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& value) {
  const std::string& arg = args[i];
  const auto equals = arg.find('=');
  if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  // The caller's index moves on to the value, so its loop does not read that word again as a file
  // name. The word is taken as it stands, even when it begins with a dash.
  value = args[++i];
  return true;
}

bool IsOption(const std::string& arg, const char* name) {
  const std::string option(name);
  // The "=" is part of the prefix, so --widths is not taken for --width.
  return arg == option || arg.rfind(option + "=", 0) == 0;
}

}  // namespace

const char* const kUsage =
    "usage: glimmerpane-thumb [--width N] [--height N] [--size N] [--no-transparency] [--no-cache] [--] INPUT OUTPUT\n"
    "       glimmerpane-thumb --fill-cache [--flavour normal|large|x-large|xx-large]... [--] PATH...\n"
    "       glimmerpane-thumb --help | --version\n"
    "Writes the shell thumbnail of INPUT to OUTPUT as PNG (default box 256 x 256, with transparency;\n"
    "--size N asks for an N x N box). The desktop's thumbnail cache answers and records requests\n"
    "unless --no-cache is given. --fill-cache writes the missing or stale cache entries of every file\n"
    "under the folders given (default flavours normal and large; --flavour again adds one).\n"
    "An OUTPUT of - writes the PNG to standard output. Exit status: 0 thumbnail written, 1 no\n"
    "thumbnail (or INPUT or OUTPUT unusable, with the reason), 2 usage error.\n";

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Request request;
  FillRequest fill;
  bool filling = false;
  bool flavourGiven = false;
  std::string requestOption;  // the first option that belongs to a single request
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone dash and an empty word count as file names, and after "--" so does everything else.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    std::string value;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help and version answer at once: the words after them are not checked, while a bad word
      // before them has already returned its error.
      parsed.help = true;
      return parsed;
    } else if (arg == "--version") {
      parsed.version = true;
      return parsed;
    } else if (arg == "--no-transparency") {
      request.transparency = false;
      if (requestOption.empty()) requestOption = arg;
    } else if (arg == "--no-cache") {
      request.useCache = false;
      if (requestOption.empty()) requestOption = arg;
    } else if (arg == "--fill-cache") {
      filling = true;
    } else if (IsOption(arg, "--flavour")) {
      if (!OptionValue(args, i, value)) {
        parsed.error = "--flavour needs a value";
        return parsed;
      }
      const auto flavour = thumbcache::FlavourNamed(value);
      if (!flavour) {
        parsed.error = "unknown flavour '" + value + "' (normal, large, x-large or xx-large)";
        return parsed;
      }
      // The first --flavour drops the default pair and later ones add to it: "--flavour x-large
      // --flavour normal" leaves just those two. A repeated flavour is kept once.
      if (!flavourGiven) fill.flavours.clear();
      if (std::find(fill.flavours.begin(), fill.flavours.end(), *flavour) == fill.flavours.end())
        fill.flavours.push_back(*flavour);
      flavourGiven = true;
    } else if (IsOption(arg, "--width") || IsOption(arg, "--height") || IsOption(arg, "--size")) {
      const std::string name = arg.substr(0, arg.find('='));
      if (requestOption.empty()) requestOption = name;
      if (!OptionValue(args, i, value)) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      try {
        const int number = StrToInt(value);
        // --size passes both tests and sets both sides. A later option overrides an earlier one:
        // "--size 128 --height 64" asks for 128 x 64.
        if (name != "--height") request.width = number;
        if (name != "--width") request.height = number;
      } catch (const EConvertError& e) {
        parsed.error = e.what();
        return parsed;
      }
    } else {
      parsed.error = "unknown option " + arg;
      return parsed;
    }
  }
  // The kind of work is settled only here, since --fill-cache may stand anywhere among the words.
  if (filling) {
    // The filler writes every flavour's box, with transparency, into the cache: a box, a
    // transparency or --no-cache would be silently ignored.
    if (!requestOption.empty()) {
      parsed.error = requestOption + " does not go with --fill-cache";
      return parsed;
    }
    if (files.empty()) {
      parsed.error = "--fill-cache needs at least one PATH";
      return parsed;
    }
    fill.paths = files;
    parsed.fill = fill;
    return parsed;
  }
  if (flavourGiven) {
    parsed.error = "--flavour goes with --fill-cache";
    return parsed;
  }
  if (files.size() != 2) {
    parsed.error = "expected INPUT and OUTPUT";
    return parsed;
  }
  request.input = files[0];
  request.output = files[1];
  parsed.request = request;
  return parsed;
}

}  // namespace gp::thumb
