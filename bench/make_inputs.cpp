// bench-inputs: the benchmark's inputs, the same bytes on every run.
//
//   bench-inputs ini BYTES FILE
//     A settings file of exactly BYTES bytes with CR LF line ends: a comment,
//     [Preferences] with DictPath, DocPath, MacroPath and Measurement, [Page]
//     with Size, then numbered sections of keys and comment lines.
//
//   bench-inputs tree ROOT FANOUT [FILES]
//     Directories three levels deep below ROOT, FANOUT in each directory of
//     levels 0 to 2, and beside them FILES empty files (none by default).
//     Prints the level-3 directory (relative to ROOT) that a depth-first walk
//     in the order the file system lists entries meets last, which is where
//     the benchmark puts the probe file.
//
//   bench-inputs home ROOT
//     A tree shaped like a developer's home directory, about 65,000
//     directories: 40 checkouts, 20 in ROOT and 20 under code/, each with
//     .git/objects, src/
//     with modules and their subdirectories, node_modules/ with 300 packages
//     and their lib/ and dist/, tests/; a large .cache/; Documents/ and
//     Pictures/ by year and month. Prints the level-3 directory that a
//     depth-first walk in the file system's order, hidden directories left
//     out, meets last.

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench-inputs: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(2);
}

const char kHead[] =
    "; Settings of the VORDEX word processor\r\n"
    "[Preferences]\r\n"
    "DictPath=C:/VORDEX/DICT\r\n"
    "DocPath=C:/VORDEX/DOCS\r\n"
    "MacroPath=C:/VORDEX/MACROS\r\n"
    "Measurement=INCH\r\n"
    "AutoSave=10\r\n"
    "\r\n"
    "[Page]\r\n"
    "Size=Letter\r\n"
    "Orientation=Portrait\r\n"
    "\r\n";

// One numbered section: a comment, a header, a few keys, a blank line.
std::string Section(unsigned n) {
  char text[512];
  int length = std::snprintf(
      text, sizeof text,
      "; module %u: layout and behaviour of the editor window\r\n"
      "[Module%06u]\r\n"
      "Enabled=%s\r\n"
      "Position=%u,%u,%u,%u\r\n"
      "Font=Helv %u\r\n"
      "Colour=%06X\r\n"
      ";Recent=none\r\n"
      "Title=Window %u of the editor\r\n"
      "\r\n",
      n, n, n % 3 ? "yes" : "no", n % 640, n % 480, 200 + n % 97,
      100 + n % 89, 8 + n % 6, (n * 2654435761u) & 0xFFFFFF, n);
  return std::string(text, size_t(length));
}

// Comment lines that fill exactly `bytes` (at least 3) bytes.
std::string Filler(size_t bytes) {
  std::string text;
  while (bytes > 0) {
    size_t line = bytes < 72 ? bytes : 72;
    if (bytes - line > 0 && bytes - line < 3) line = bytes - 3;
    text += ';';
    text.append(line - 3, '-');
    text += "\r\n";
    bytes -= line;
  }
  return text;
}

void MakeIni(size_t bytes, const char* path) {
  std::string text = kHead;
  for (unsigned n = 1;; ++n) {
    std::string next = Section(n);
    if (text.size() + next.size() + 3 > bytes) break;
    text += next;
  }
  if (text.size() + 3 > bytes) {
    errno = EINVAL;
    Die("too small for the settings: " + std::to_string(bytes));
  }
  text += Filler(bytes - text.size());
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) Die(path);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) Die(path);
  if (std::fclose(out) != 0) Die(path);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die(path);
}

void MakeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fclose(file) != 0) Die(path);
}

void MakeLevels(const std::string& dir, int level, unsigned fanout,
                unsigned files) {
  if (level == 3) return;
  for (unsigned i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "notes%02u.txt", i);
    MakeFile(dir + "/" + name);
  }
  for (unsigned i = 0; i < fanout; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Dir%u-%02u", level + 1, i);
    const std::string sub = dir + "/" + name;
    MakeDir(sub);
    MakeLevels(sub, level + 1, fanout, files);
  }
}

// The last subdirectory of `dir` in the order the file system lists them.
std::string LastListed(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) Die(dir);
  std::string last;
  while (struct dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, "Dir", 3) != 0) continue;  // files, . and ..
    last = entry->d_name;
  }
  closedir(listing);
  return last;
}

void MakeTree(const std::string& root, unsigned fanout, unsigned files) {
  MakeDir(root);
  MakeLevels(root, 0, fanout, files);
  std::string relative;
  for (int level = 1; level <= 3; ++level) {
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    relative = Join(relative, LastListed(dir));
  }
  std::printf("%s\n", relative.c_str());
}

}  // namespace

// `count` directories named by `format` (with one number) in `dir`.
std::vector<std::string> MakeNumbered(const std::string& dir, const char* format,
                                      unsigned count) {
  std::vector<std::string> made;
  for (unsigned i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, format, i);
    made.push_back(dir + "/" + name);
    MakeDir(made.back());
  }
  return made;
}

void MakeCheckout(const std::string& dir) {
  MakeDir(dir);
  MakeDir(dir + "/.git");
  MakeDir(dir + "/.git/objects");
  MakeNumbered(dir + "/.git/objects", "%02x", 256);
  MakeDir(dir + "/src");
  for (const std::string& module : MakeNumbered(dir + "/src", "module%02u", 30)) {
    MakeNumbered(module, "part%u", 5);
  }
  MakeDir(dir + "/node_modules");
  for (const std::string& package : MakeNumbered(dir + "/node_modules", "package-%03u", 300)) {
    MakeDir(package + "/lib");
    MakeDir(package + "/dist");
  }
  MakeDir(dir + "/tests");
  MakeNumbered(dir + "/tests", "case%02u", 20);
  MakeFile(dir + "/README.md");
}

// The level-3 directory below `root` that a depth-first walk in listing
// order, hidden directories left out, meets last ("" when there is none).
std::string LastAtLevelThree(const std::string& root, const std::string& relative,
                             int level) {
  if (level == 3) return relative;
  DIR* listing = opendir((relative.empty() ? root : root + "/" + relative).c_str());
  if (listing == nullptr) Die(root + "/" + relative);
  std::vector<std::string> subdirectories;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.' && entry->d_type == DT_DIR) {
      subdirectories.push_back(entry->d_name);
    }
  }
  closedir(listing);
  std::string last;
  for (const std::string& name : subdirectories) {
    std::string found = LastAtLevelThree(root, Join(relative, name), level + 1);
    if (!found.empty()) last = found;
  }
  return last;
}

void MakeHome(const std::string& root) {
  MakeDir(root);
  MakeDir(root + "/code");
  for (unsigned i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i < 20 ? "/project%02u" : "/code/project%02u", i);
    MakeCheckout(root + name);
  }
  MakeDir(root + "/.cache");
  for (const std::string& app : MakeNumbered(root + "/.cache", "app%02u", 50)) {
    MakeNumbered(app, "%02x", 200);
  }
  MakeDir(root + "/Documents");
  for (const std::string& folder : MakeNumbered(root + "/Documents", "folder%02u", 20)) {
    MakeNumbered(folder, "sub%02u", 10);
  }
  MakeDir(root + "/Pictures");
  for (unsigned year = 2010; year <= 2025; ++year) {
    const std::string dir = root + "/Pictures/" + std::to_string(year);
    MakeDir(dir);
    MakeNumbered(dir, "%02u", 12);
  }
  MakeDir(root + "/Templates");
  MakeDir(root + "/Desktop");
  MakeDir(root + "/Downloads");
  std::printf("%s\n", LastAtLevelThree(root, "", 0).c_str());
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "ini") == 0) {
    MakeIni(std::strtoull(argv[2], nullptr, 10), argv[3]);
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "tree") == 0) {
    MakeTree(argv[2], unsigned(std::strtoul(argv[3], nullptr, 10)),
             argc == 5 ? unsigned(std::strtoul(argv[4], nullptr, 10)) : 0);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "home") == 0) {
    MakeHome(argv[2]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench-inputs ini BYTES FILE\n"
               "       bench-inputs tree ROOT FANOUT [FILES]\n"
               "       bench-inputs home ROOT\n");
  return 2;
}
