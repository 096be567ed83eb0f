// Running a batch file (.bat, .cmd) without letting any argument become a
// command. cmd.exe reads its line by rules of its own: & | < > ^ ( ) split
// it into commands outside quotes, %NAME% is expanded even inside them, and
// , ; = separate a batch file's parameters. So the arguments are first read
// as the C runtime would read them for a program (what the user meant), then
// written again for cmd.exe by one strict rule:
//
//   quoted when      empty, ending in \, holding a control unit or any ASCII
//                    character other than letters, digits and #$*+-./:?@\_
//   inside quotes    " becomes "" and the backslashes before it are doubled;
//                    a trailing backslash run is doubled before the closing
//                    quote; % becomes %%cd:~,% (a literal % followed by an
//                    empty substring of %cd%), so no variable is expanded
//   refused          CR, LF and NUL, which cmd.exe cannot take safely
//
// What reaches %1 is the argument in that form: `a b` as "a b", `"` as
// """", `100%` as "100%", `C:\dir\` as "C:\dir\\". A program that the batch
// file hands %* on to reads the original arguments back by the C runtime's
// rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wedge::wedge2 {

// Whether Windows runs `path` through cmd.exe: it ends in .bat or .cmd, in
// any letter case, once trailing dots and spaces are dropped as the system
// drops them.
bool IsBatchFile(std::u16string_view path);

// The arguments of a command line after the program's name, as the C
// runtime splits them: blanks separate outside quotes; 2n backslashes before
// a quote give n and the quote opens or closes quoting, 2n+1 give n and a
// literal quote; other backslashes are literal; inside quotes "" gives one
// literal quote and quoting goes on.
std::vector<std::u16string> SplitRuntimeArguments(std::u16string_view text);

// One argument in cmd.exe's safe form (rule above). The argument holds no
// CR, LF or NUL.
std::u16string QuoteBatchArgument(std::u16string_view argument);

struct BatchCommand {
    std::u16string commandLine;
    // Why the batch file cannot be run safely, as the end of a sentence
    // that names it; empty when the command line is made.
    std::u16string problem;
};

// cmd.exe's line for running `scriptPath` with the raw argument text:
//   cmd.exe /e:ON /v:OFF /d /c ""script" arguments"
// cmd.exe drops the outer quotes of /c's text when it holds more than two.
// A script path that holds " ^ % or ends in \ is refused, as cmd.exe would
// read it otherwise than the file system does.
BatchCommand BuildBatchCommandLine(std::u16string_view scriptPath, std::u16string_view argumentText);

}  // namespace wedge::wedge2
