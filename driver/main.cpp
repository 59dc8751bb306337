// vordex-setup DIR: finishes an application's installation in DIR.

#include <cstdio>
#include <string>

#include "driver/options.h"
#include "driver/setup.h"
#include "platform/report.h"
#include "settings/settings_update.h"

namespace {

// The usage lines and the options agree with the manual page's SYNOPSIS and
// OPTIONS; a test of the page checks that they do.
constexpr char kHelp[] =
    "Usage: vordex-setup [OPTION]... DIR\n"
    "       vordex-setup --help | --version\n"
    "\n"
    "Finishes the installation of the word processor in directory DIR:\n"
    "  1. sets DictPath, DocPath and MacroPath in section [Preferences] of\n"
    "     DIR\\VORDEX.INI to DIR, Measurement to MM, and Size in section [Page]\n"
    "     to A4, where those keys already exist;\n"
    "  2. removes from the desktop's Templates folder every file whose name\n"
    "     begins with VORDEX.\n"
    "\n"
    "Problems with the settings file are shown in messages captioned \"Error\".\n"
    "A run always exits with status 1.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose  tell each action on standard output\n"
    "  -n, --dry-run  tell the same, and change nothing\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end the options: DIR may begin with -\n"
    "\n"
    "Arguments after DIR that are no options are ignored: quote a directory\n"
    "whose name holds blanks.\n"
    "\n"
    "Drive letters, the Templates folder, the scratch directory and the form of\n"
    "the messages come from OS2_DRIVE_C (and the other letters), HOME,\n"
    "OS2_OBJECT_WP_TEMPS, TMP and OS2_MESSAGEBOX; see vordex-setup(1).\n";

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      std::fputs(kHelp, stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::printf(
          "vordex-setup %s\n"
          "Copyright (C) 2026 The vordex-setup authors\n"
          "License: MIT <https://opensource.org/license/mit>\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          VORDEX_VERSION);
      return 0;
    case CommandLine::Action::kRefuse:
      // Like a missing directory: one box, and nothing touched.
      ReportError(line.problem.c_str());
      return 1;
    case CommandLine::Action::kRun:
      break;
  }
  rt::SetReporting(line.verbose || line.dryRun);
  rt::SetDryRun(line.dryRun);
  for (const char* operand : line.ignored) {
    rt::Report(std::string("ignored operand \"") + operand +
               "\": only the first one names the installation directory");
  }
  return RunSetup(line.dir);
}
