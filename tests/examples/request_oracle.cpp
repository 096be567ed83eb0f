// The C++ side of the check of examples/parent.py: reads cases from standard
// input, one a line, and writes one answer a line. Every text travels as its
// UTF-16 units in hexadecimal, four digits each, "-" for the empty text.
//
//   encode FLAGS COUNT (KIND NAME VALUE)*COUNT DIRECTORY PROGRAM ARGUMENT*
//     -> EncodeRequest of those directives, the flags and BuildCommand of
//        the rest; "none" when the encoder refuses
//   message TEXT
//     -> the not-found message as wedge2 reads it after the wedge has quoted
//        TEXT; "none" when wedge2 cannot read it
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/launch/wedge2_command.h"
#include "wedge2/program.h"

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
    return "unknown verb";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << Answer(line) << '\n';
    return 0;
}
