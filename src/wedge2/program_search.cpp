/*
 * Turns a program name into the full path of an existing file, or into an error code and a phrase
 * saying where it was looked for. FindProgram sorts the name by its form, reads it against the
 * working directory and tests that one path; a bare name then goes through the PATH entries in
 * order, and the first hit wins. Names and PATH entries are read by the same rules. A path is made
 * full before it is tested, so the path tested is also the one returned.
 */
#include "wedge2/program_search.h"

#include "common/growing_buffer.h"
#include "platform/platform.h"

namespace wedge::wedge2 {
namespace {

bool IsSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

char16_t Lower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

bool HasDrive(std::u16string_view name) {
    return name.size() >= 2 && Lower(name[0]) >= u'a' && Lower(name[0]) <= u'z' && name[1] == u':';
}

// "C:" of "C:\work", "\\server\share" of "\\server\share\work"; empty for
// a path with neither.
std::u16string_view RootOf(std::u16string_view full) {
    if (HasDrive(full)) return full.substr(0, 2);
    if (full.size() < 2 || !IsSeparator(full[0]) || !IsSeparator(full[1])) return {};
    size_t at = 2;
    // The first round ends after the server and steps over its separator, the second ends after
    // the share. For "\\server\share\work" `at` goes from 2 to 8, then 9, then 14, which leaves
    // "\\server\share" without a separator at its end.
    for (int parts = 0; parts < 2 && at < full.size(); ++parts) {
        while (at < full.size() && !IsSeparator(full[at])) ++at;
        if (parts == 0 && at < full.size()) ++at;
    }
    return full.substr(0, at);
}

std::u16string Join(std::u16string_view folder, std::u16string_view name) {
    std::u16string joined(folder);
    // A drive's root already ends in a separator: "C:\" and "t" give "C:\t".
    if (!joined.empty() && !IsSeparator(joined.back())) joined.push_back(u'\\');
    joined.append(name);
    return joined;
}

bool IsFile(const std::u16string& path) {
    const uint32_t attributes = platform::GetFileAttributesW(path.c_str());
    // A folder that happens to be called tool.exe does not count, so the search goes on past it.
    return attributes != platform::kInvalidFileAttributes &&
           (attributes & platform::kFileAttributeDirectory) == 0;
}

// `name` (a program name or a PATH entry) as a path, read where the program
// runs; absent for a drive-relative name of another drive, whose current
// folder would be the parent's.
std::optional<std::u16string> AgainstDirectory(std::u16string_view name, std::u16string_view directory) {
    switch (FormOfName(name)) {
        case NameForm::Absolute:
            return std::u16string(name);
        case NameForm::Rooted:
            // The name brings its own separator: "\t" read in "C:\work" becomes "C:\t".
            return std::u16string(RootOf(directory)) + std::u16string(name);
        case NameForm::DriveRelative:
            // Drive letters are compared without regard to case: "C:t" read in "c:\work" becomes
            // "c:\work\t".
            if (!HasDrive(directory) || Lower(directory[0]) != Lower(name[0])) return std::nullopt;
            return Join(directory, name.substr(2));
        case NameForm::Bare:
        case NameForm::WithFolder:
            break;
    }
    return Join(directory, name);
}

// The file at `path` once made full; empty when there is none.
std::u16string ExistingFile(const std::u16string& path) {
    std::u16string full;
    if (!FullPath(path, &full) || !IsFile(full)) return {};
    return full;
}

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + std::u16string(text) + u"\"";
}

}  // namespace

NameForm FormOfName(std::u16string_view name) {
    // A drive with nothing after it, "C:", is drive-relative just as "C:t" is.
    if (HasDrive(name))
        return name.size() > 2 && IsSeparator(name[2]) ? NameForm::Absolute : NameForm::DriveRelative;
    // Has to come before the test for one separator, which would take "\\server\s\t" for a rooted
    // name.
    if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) return NameForm::Absolute;
    if (!name.empty() && IsSeparator(name[0])) return NameForm::Rooted;
    for (char16_t unit : name)
        if (IsSeparator(unit)) return NameForm::WithFolder;
    return NameForm::Bare;
}

std::u16string ProgramCandidate(std::u16string_view name) {
    size_t last = 0;
    // `last` ends just past the last separator or the drive's colon, so dots in folder parts do
    // not count: "..\tool" becomes "..\tool.exe", while "tool." has its dot and stays as it is.
    for (size_t i = 0; i < name.size(); ++i)
        if (IsSeparator(name[i]) || (i == 1 && HasDrive(name))) last = i + 1;
    if (name.substr(last).find(u'.') == std::u16string_view::npos) return std::u16string(name) + u".exe";
    return std::u16string(name);
}

bool FullPath(std::u16string_view path, std::u16string* full) {
    // A view need not end in a zero, which the system call requires, hence the copy.
    const std::u16string text(path);
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [&](char16_t* buffer, uint32_t size) {
                return platform::GetFullPathNameW(text.c_str(), size, buffer);
            },
            full) != GrowingRead::Done)
        return false;
    // Windows drops them itself; a platform that does not must not make
    // "t.bat." anything but t.bat.
    while (!full->empty() && (full->back() == u'.' || full->back() == u' ')) {
        const size_t start = full->find_last_of(u"\\/");
        const std::u16string_view last =
            std::u16string_view(*full).substr(start == std::u16string::npos ? 0 : start + 1);
        // A last component of nothing but dots is kept; dropping its dots would turn it into the
        // folder above the separator.
        if (last.find_first_not_of(u'.') == std::u16string_view::npos) break;
        full->pop_back();
    }
    return true;
}

std::u16string CurrentDirectory() {
    std::u16string directory;
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [](char16_t* buffer, uint32_t size) { return platform::GetCurrentDirectoryW(size, buffer); },
            &directory) != GrowingRead::Done)
        return u".";
    return directory;
}

ProgramSearch FindProgram(std::u16string_view candidate, std::u16string_view directory,
                          const std::optional<std::u16string>& path) {
    ProgramSearch search;
    // Set before the search and left standing on success too: an empty `path`, not the code, tells
    // that nothing was found.
    search.code = platform::kErrorFileNotFound;
    const NameForm form = FormOfName(candidate);
    const std::optional<std::u16string> named = AgainstDirectory(candidate, directory);
    if (!named) {
        search.code = platform::kErrorPathNotFound;
        search.where = u"a drive-relative name is read against the working directory " + Quoted(directory) +
                       u", which is on another drive";
        return search;
    }
    search.path = ExistingFile(*named);
    if (!search.path.empty()) return search;
    if (form != NameForm::Bare) {
        std::u16string full;
        // The full form serves the message here; when it cannot be made, the joined name stands in
        // for it.
        if (!FullPath(*named, &full)) full = *named;
        search.where = form == NameForm::Absolute || form == NameForm::Rooted
                           ? u"looked for as " + Quoted(full)
                           : u"a name with a folder part is looked for in the working "
                             u"directory only, here as " +
                                 Quoted(full);
        return search;
    }
    if (path) {
        const std::u16string_view entries(*path);
        // `start` moves past the end once the last entry is taken: for "a;b", 3 units long, it
        // goes 0, 2, 4. An empty PATH gives one empty entry, which is skipped.
        for (size_t start = 0; start <= entries.size();) {
            size_t end = entries.find(u';', start);
            if (end == std::u16string_view::npos) end = entries.size();
            std::u16string_view entry = entries.substr(start, end - start);
            start = end + 1;
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"')
                entry = entry.substr(1, entry.size() - 2);
            // An empty entry, as in "a;;b", would otherwise be read as the working directory,
            // which has been tried already.
            if (entry.empty()) continue;
            const std::optional<std::u16string> folder = AgainstDirectory(entry, directory);
            // A drive-relative entry of another drive is passed over and does not end the search.
            if (!folder) continue;
            search.path = ExistingFile(Join(*folder, candidate));
            if (!search.path.empty()) return search;
        }
    }
    search.where = u"looked for in " + Quoted(directory) +
                   u" and on PATH only, not in the parent's folder or in wedge2's";
    return search;
}

}  // namespace wedge::wedge2
