// config.txt: the serial port, the language and each button's ROM number and team name.
#pragma once

#include <string>
#include <string_view>

namespace zebbo {

inline constexpr const char* kConfigFileName = "config.txt";
inline constexpr const char* kSystemErrorCaption = "System error";
inline constexpr const char* kConfigMissingText = "File config.txt is missing!";
inline constexpr const char* kConfigWriteText = "Cannot write file: config.txt!";
// The second line of the write message, once writing has begun: whether the old text stayed.
inline constexpr const char* kConfigKeptText = "config.txt is as it was before.";
inline constexpr const char* kConfigDamagedText =
    "config.txt may be incomplete now: check it before the next start.";

// ReadConfig reads only a plain file of at most this size; anything else counts as missing.
inline constexpr long kMaxConfigBytes = 1024 * 1024;

// The folder that was current when config.txt was last read; WriteConfig writes there.
extern std::string startDir;

// Reads config.txt from the current folder into Settings and ButtonTable. Returns 1 when
// the whole file could be read (whatever it holds), 0 after showing "File config.txt is
// missing!" when it could not (missing, not readable, a read error, not a plain file, over
// kMaxConfigBytes); nothing of a file that failed half-way is taken. It never waits: a
// named pipe or a terminal as config.txt is refused at once.
int ReadConfig();

// ReadConfig on a file of another name (the probe tool); the message is the same.
int ReadConfigFrom(const std::string& path);

// Writes Settings and ButtonTable to config.txt in startDir, through a symbolic link to its
// target. The old file is replaced only once the new one is complete on disk; where no new
// file can be made beside it, it is written in place, with room taken first and the old
// text put back when a write fails. Returns 1 on success, 0 after showing "Cannot write
// file: config.txt!" (also for a file the user may not write, which then stays untouched);
// when writing had begun, a second line says whether config.txt is as it was before.
int WriteConfig();

// The parser of ReadConfig on a text whose line ends are already translated.
void ParseConfigText(std::string_view text);

// The file's bytes with every CR LF pair turned into one LF; a lone CR stays.
std::string TranslateLineEnds(std::string_view raw);

// The whole file as WriteConfig writes it, CR LF line ends included.
std::string FormatConfigText();

}  // namespace zebbo
