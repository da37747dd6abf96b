// config.txt: the serial port, the language and each button's ROM number and team name.
#pragma once

#include <string>
#include <string_view>

namespace zebbo {

inline constexpr const char* kConfigFileName = "config.txt";
inline constexpr const char* kSystemErrorCaption = "System error";
inline constexpr const char* kConfigMissingText = "File config.txt is missing!";
inline constexpr const char* kConfigWriteText = "Cannot write file: config.txt!";

// The folder that was current when config.txt was last read; WriteConfig writes there.
extern std::string startDir;

// Reads config.txt from the current folder into Settings and ButtonTable. Returns 1 when
// the whole file could be read (whatever it holds), 0 after showing "File config.txt is
// missing!" when it could not (missing, a folder, not readable, a read error); nothing of a
// file that failed half-way is taken.
int ReadConfig();

// ReadConfig on a file of another name (the probe tool); the message is the same.
int ReadConfigFrom(const std::string& path);

// Writes Settings and ButtonTable to config.txt in startDir, through a symbolic link to its
// target. The old file is replaced only once the new one is complete on disk; where no new
// file can be made beside it, it is written in place. Returns 1 on success, 0 after showing
// "Cannot write file: config.txt!" (also for a file the user may not write, which then stays
// untouched).
int WriteConfig();

// The parser of ReadConfig on a text whose line ends are already translated.
void ParseConfigText(std::string_view text);

// The file's bytes with every CR LF pair turned into one LF; a lone CR stays.
std::string TranslateLineEnds(std::string_view raw);

// The whole file as WriteConfig writes it, CR LF line ends included.
std::string FormatConfigText();

}  // namespace zebbo
