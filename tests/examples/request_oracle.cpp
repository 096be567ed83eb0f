// The C++ side of the checks of examples/parent.py and of the Node package's
// request (bindings/node/test/golden.test.js): reads cases from standard
// input, one a line, and writes one answer a line. Every text travels as its
// UTF-16 units in hexadecimal, four digits each, "-" for the empty text.
//
//   encode FLAGS COUNT (KIND NAME VALUE)*COUNT DIRECTORY PROGRAM ARGUMENT*
//     -> EncodeRequest of those directives, the flags and BuildCommand of
//        the rest; "none" when the encoder refuses
//   message TEXT
//     -> the not-found message as wedge2 reads it after the wedge has quoted
//        TEXT; "none" when wedge2 cannot read it
//   line WEDGE PIPE ERRORS HELD HIDE PAUSE UTF8 PTY COLUMNS ROWS DIRECTORY
//        PROGRAM ARGUMENT*
//     -> the wedge's command line by wedge-run's and the library's rules for
//        those options (HIDE and UTF8 0 or 1, PAUSE never, always or failure,
//        PTY none, terminal or plain, COLUMNS and ROWS 0 for the default
//        size), asking as the Node package does for a held start (HELD 1),
//        standard error on the pipe ERRORS ("none" for none) and the channel
//        pipe PIPE,
//        then a space and the longest line that it or the wedge's line for
//        wedge2 can take; "none" when it cannot encode
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "parent/chain_rules.h"
#include "parent/request.h"
#include "protocol/control_channel.h"
#include "protocol/request_encoder.h"
#include "protocol/run_settings.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/launch/wedge2_command.h"
#include "wedge2/program.h"
#include "wedge_run/options.h"
#include "wedge_run/run_request.h"

namespace {

std::u16string FromHex(const std::string& field) {
    std::u16string text;
    if (field == "-") return text;
    for (size_t i = 0; i + 4 <= field.size(); i += 4)
        text.push_back(static_cast<char16_t>(std::stoul(field.substr(i, 4), nullptr, 16)));
    return text;
}

std::string ToHex(const std::u16string& text) {
    if (text.empty()) return "-";
    std::string hex;
    char digits[8];
    for (char16_t unit : text) {
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
        hex += digits;
    }
    return hex;
}

std::string Answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "message") {
        std::string field;
        in >> field;
        const std::u16string text = FromHex(field);
        const std::u16string quoted = wedge::QuoteArgument(&text);
        std::u16string read;
        size_t consumed = 0;
        if (!wedge::ReadQuotedMessage(quoted, &read, &consumed) || consumed != quoted.size()) return "none";
        return ToHex(read);
    }
    if (verb == "encode") {
        wedge::Request request;
        size_t count = 0;
        in >> request.flags >> count;
        for (size_t i = 0; i < count; ++i) {
            std::string kind, name, value;
            in >> kind >> name >> value;
            request.directives.push_back(
                {static_cast<wedge::DirectiveKind>(kind.at(0)), FromHex(name), FromHex(value)});
        }
        std::string directory, program, field;
        in >> directory >> program;
        std::vector<std::u16string> arguments;
        while (in >> field) arguments.push_back(FromHex(field));
        request.command = wedge::BuildCommand(FromHex(directory), FromHex(program), arguments);
        const auto tail = wedge::EncodeRequest(request);
        return tail ? ToHex(*tail) : "none";
    }
    if (verb == "line") {
        wedge::run::Options options;
        std::string wedgePath, pipe, client, key, errors, pause, pty, directory, program, field;
        int held = 0, hide = 0, utf8 = 0;
        in >> wedgePath >> pipe >> client >> key >> errors >> held >> hide >> pause >> utf8 >> pty >>
            options.ptyColumns >> options.ptyRows >> directory >> program;
        options.hide = hide != 0;
        options.utf8 = utf8 != 0;
        using Pause = wedge::run::Options::Pause;
        options.pause = pause == "always"    ? Pause::Always
                        : pause == "failure" ? Pause::OnFailure
                                             : Pause::Never;
        using PseudoConsole = wedge::run::Options::PseudoConsole;
        options.pseudoConsole = pty == "terminal" ? PseudoConsole::Terminal
                                : pty == "plain"  ? PseudoConsole::Plain
                                                  : PseudoConsole::None;
        options.directory = FromHex(directory);
        options.program = FromHex(program);
        while (in >> field) options.arguments.push_back(FromHex(field));
        wedge_request* made = nullptr;
        if (wedge_request_create(&made) != WEDGE_OK) return "none";
        const wedge::run::Built checked = wedge::run::BuildRequest(options, made);
        wedge::Request request = wedge::parent::UserRequestOf(*made);
        wedge_request_free(made);
        if (checked.code != WEDGE_OK) return "none";
        // The Node package's run settings, then its channel: the named pipe,
        // its client and key, behind every other directive, and the bits that
        // ask for it.
        if (held != 0)
            request.directives.push_back(
                {wedge::DirectiveKind::Set, wedge::kSuspendedVariable, wedge::kSuspendedValue});
        if (errors != "none")
            request.directives.push_back(
                {wedge::DirectiveKind::Set, wedge::kErrorPipeVariable, FromHex(errors)});
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kChannelPipeVariable, FromHex(pipe)});
        request.directives.push_back(
            {wedge::DirectiveKind::Set, wedge::kChannelClientVariable, wedge::FromUtf8(client)});
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kChannelKeyVariable, FromHex(key)});
        request.flags |= WEDGE_FLAG_CHANNELS | WEDGE_FLAG_CHANNEL_PIPE;
        const std::u16string wedge = FromHex(wedgePath);
        const wedge::parent::WedgeLine built = wedge::parent::WedgeLineFor(request, wedge);
        if (built.commandLine.empty()) return "none";
        const size_t longest =
            std::max(built.commandLine.size(), wedge::parent::LongestWedge2Line(request, wedge));
        return ToHex(built.commandLine) + " " + std::to_string(longest);
    }
    return "unknown verb";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << Answer(line) << '\n';
    return 0;
}
