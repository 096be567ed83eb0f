// Where wedge2 looks for the program. Only the working directory and PATH
// are searched, and both by wedge2 itself: SearchPathW reads .\ and ..\ names
// against the current directory (the parent's folder, before wedge2 moves)
// and takes a folder that holds ';' for a list, and CreateProcessW's own
// search would also try wedge2's folder.
//
//   bare name (tool)              the working directory, then each PATH entry
//   with a folder part (.\t, ..\t, sub\t, sub/t)
//                                 the working directory only
//   drive-relative (C:t)          the working directory, when it is on that
//                                 drive; otherwise not found
//   rooted (\t)                   the root of the working directory's drive
//   absolute (C:\t, \\server\s\t) itself
//
// The working directory is one folder whatever it holds. PATH entries that
// are relative (., .., bin) are read against the working directory, where
// the program runs. The name is tried as given, with ".exe" added when its
// last component has no '.'; no other extension is guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge::wedge2 {

enum class NameForm { Bare, WithFolder, DriveRelative, Rooted, Absolute };

NameForm FormOfName(std::u16string_view name);

// The name with ".exe" added when its last component has no '.'.
std::u16string ProgramCandidate(std::u16string_view name);

// GetFullPathNameW, then the last component's trailing dots and spaces
// dropped as the file system drops them. False when the system cannot make
// one; the last-error code says why.
bool FullPath(std::u16string_view path, std::u16string* full);

// The current directory; "." when the system cannot say.
std::u16string CurrentDirectory();

struct ProgramSearch {
    // The full path of the program; empty when it was not found.
    std::u16string path;
    // Why not: a system error code and where it was looked for, as the end
    // of a sentence.
    uint32_t code = 0;
    std::u16string where;
};

// `candidate` as ProgramCandidate made it, `directory` the working
// directory's full path, `path` the PATH variable when it is set.
ProgramSearch FindProgram(std::u16string_view candidate, std::u16string_view directory,
                          const std::optional<std::u16string>& path);

}  // namespace wedge::wedge2
