// Running a batch file (.bat, .cmd) without letting any argument become a
// command. cmd.exe reads its line by rules of its own: & | < > ^ ( ) split
// it into commands outside quotes, %NAME% is expanded even inside them, and
// , ; = separate a batch file's parameters; every " turns its quoting on or
// off. So the arguments are first read as the C runtime would read them for
// a program (what the user meant), then written again, for cmd.exe and for
// the program that the batch file hands %* on to, by one strict rule:
//
//   quoted when      empty, ending in \, holding a control unit or any ASCII
//                    character other than letters, digits and #$*+-./:?@\_
//   a " inside       becomes \", the backslashes before it doubled, and from
//                    there on cmd.exe's quoting is the opposite of the
//                    program's: a blank then stands inside the program's
//                    quotes, and & | < > ^ ( ) inside cmd.exe's, each quote
//                    turning the program's quoting on or off where needed
//   backslashes      doubled before a quote that turns quoting on or off
//   %                becomes %%cd:~,% (a literal % followed by an empty
//                    substring of %cd%), so no variable is expanded
//   refused          CR, LF and NUL, which cmd.exe cannot take safely
//
// \" is the one spelling of a literal quote that every reader of a command
// line takes alike (the C runtimes before and since 2008, CommandLineToArgvW),
// and the rule never puts two plain quotes side by side but for an empty
// argument, where they all agree too: whatever the program's runtime, it
// reads the arguments back exactly. An argument without " before it or in it
// reaches its parameter whole: `a b` as "a b", `100%` as "100%", `C:\dir\` as
// "C:\dir\\". From the first argument that holds " on, cmd.exe may divide
// %1 to %9 otherwise than the arguments, never so that anything runs.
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

// The arguments in cmd.exe's safe form (rule above), each behind a blank.
// They hold no CR, LF or NUL.
std::u16string QuoteBatchArguments(const std::vector<std::u16string>& arguments);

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
