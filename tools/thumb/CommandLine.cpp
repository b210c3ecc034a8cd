#include "tools/thumb/CommandLine.h"

#include "platform/vcl/SysUtils.h"

namespace gp::thumb {

const char* const kUsage =
    "usage: glimmerpane-thumb [--width N] [--height N] [--no-transparency] [--] INPUT OUTPUT\n"
    "Writes the shell thumbnail of INPUT to OUTPUT as PNG (default box 256 x 256, with transparency).\n";

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Request request;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    } else if (arg == "--no-transparency") {
      request.transparency = false;
    } else if (arg == "--width" || arg == "--height" || arg.rfind("--width=", 0) == 0 || arg.rfind("--height=", 0) == 0) {
      const bool isWidth = arg.rfind("--width", 0) == 0;
      const auto equals = arg.find('=');
      std::string text;
      if (equals != std::string::npos) {
        text = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        text = args[++i];
      } else {
        parsed.error = arg + " needs a value";
        return parsed;
      }
      try {
        (isWidth ? request.width : request.height) = StrToInt(text);
      } catch (const EConvertError& e) {
        parsed.error = e.what();
        return parsed;
      }
    } else {
      parsed.error = "unknown option " + arg;
      return parsed;
    }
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
