#include "wedge/environment/directives.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/platform.h"
#include "wedge/driver/diagnostics.h"
#include "wedge/environment/directives_internal.h"

namespace wedge {
namespace {

constexpr size_t kInitialUnits = 1000;

// UTF-16 units whose capacity moves only when told to, so that each working
// buffer keeps its own growth rule.
class UnitBuffer {
public:
    UnitBuffer(size_t capacity, UnitAllocator allocate)
        : allocate_(allocate), units_(Allocate(capacity)), capacity_(capacity) {}

    char16_t* data() const {
        return units_.get();
    }
    size_t capacity() const {
        return capacity_;
    }

    // Keeps the first `keep` units; when memory runs out the buffer stays as
    // it was.
    void Reallocate(size_t capacity, size_t keep) {
        std::unique_ptr<char16_t[]> units = Allocate(capacity);
        if (keep != 0) std::memcpy(units.get(), units_.get(), keep * sizeof(char16_t));
        units_ = std::move(units);
        capacity_ = capacity;
    }

private:
    std::unique_ptr<char16_t[]> Allocate(size_t capacity) const {
        char16_t* units = allocate_(capacity);
        if (units == nullptr) throw std::bad_alloc();
        return std::unique_ptr<char16_t[]>(units);
    }

    UnitAllocator allocate_;
    std::unique_ptr<char16_t[]> units_;
    size_t capacity_;
};

class Section {
public:
    Section(UnitAllocator allocate, DirectiveResults* results)
        : pending_(kInitialUnits, allocate), value_(kInitialUnits, allocate), results_(results) {}

    // Every step may add one unit, and a close writes a terminator after the
    // last one, so one free unit beyond the next is always kept.
    void MakeRoom() {
        if (length_ + 1 >= pending_.capacity()) pending_.Reallocate(pending_.capacity() * 2, length_);
    }

    void Add(char16_t unit) {
        pending_.data()[length_++] = unit;
    }

    void Pair(char16_t letter) {
        if (open_) {
            if (letter == u'n' || letter == u'e') {
                Close();
                return;
            }
        } else if (letter == u'r' || letter == u'p' || letter == u'a' || letter == u'i') {
            Add(0);
            valueStart_ = length_;
            kind_ = letter;
            open_ = true;
            return;
        }
        Add(letter == u'd' ? u'"' : letter == u'q' ? u'\'' : letter);
    }

private:
    void Close() {
        open_ = false;
        const size_t total = length_;
        length_ = 0;
        pending_.data()[total] = 0;
        const size_t nameLength = valueStart_ - 1;
        const size_t valueLength = total - valueStart_;

        if (kind_ == u'i') {
            Inform(std::u16string_view(pending_.data(), nameLength),
                   std::u16string_view(pending_.data() + valueStart_, valueLength));
            return;
        }

        size_t newLength = valueLength;
        if (kind_ == u'p' || kind_ == u'a') {
            const size_t current = ReadCurrentValue();
            if (current != 0) {
                if (pending_.capacity() < total + current + 1)
                    pending_.Reallocate(total + current + 1, total);
                char16_t* value = pending_.data() + valueStart_;
                if (kind_ == u'a') {
                    std::memmove(value + current, value, valueLength * sizeof(char16_t));
                    std::memcpy(value, value_.data(), current * sizeof(char16_t));
                } else {
                    std::memcpy(value + valueLength, value_.data(), current * sizeof(char16_t));
                }
                newLength = valueLength + current;
                value[newLength] = 0;
            }
        }

        const char16_t* name = pending_.data();
        const char16_t* value = pending_.data() + valueStart_;
        if (!platform::SetEnvironmentVariableW(name, value)) {
            // Kept before anything else can touch the thread's last error.
            const uint32_t code = platform::GetLastError();
            std::u16string warning =
                FormatText(u" warning: could not set env var \"%s\" to \"%s\".",
                           {std::u16string_view(name, nameLength), std::u16string_view(value, newLength)});
            ReportErrorCode(warning, code);
        }
    }

    // Length of the variable's current value, read into value_; 0 when it is
    // missing, empty or unreadable.
    size_t ReadCurrentValue() {
        const char16_t* name = pending_.data();
        uint32_t result =
            platform::GetEnvironmentVariableW(name, value_.data(), static_cast<uint32_t>(value_.capacity()));
        while (result > value_.capacity()) {
            value_.Reallocate(result, 0);
            result = platform::GetEnvironmentVariableW(name, value_.data(), result);
        }
        return result;
    }

    void Inform(std::u16string_view name, std::u16string_view value) {
        if (name == u"NOT_FOUND_MESSAGE")
            results_->notFoundMessage = std::u16string(value);
        else if (name == u"ADD_APPLETVIEWER_CLASSPATH")
            results_->addAppletviewerClasspath = true;
        else if (name == u"ADD_EMULATOR_CLASSPATH")
            results_->addEmulatorClasspath = true;
    }

    UnitBuffer pending_;
    size_t length_ = 0;
    size_t valueStart_ = 0;
    bool open_ = false;
    char16_t kind_ = 0;
    UnitBuffer value_;
    DirectiveResults* results_;
};

}  // namespace

char16_t* AllocateUnits(size_t units) {
    return new (std::nothrow) char16_t[units];
}

DirectiveResults ApplyEnvironmentDirectivesWith(const char16_t* tail, int32_t endFlagIndex,
                                                UnitAllocator allocate) {
    DirectiveResults results;
    if (endFlagIndex <= 0) return results;
    size_t i = 0;
    if (tail[0] == u'"') {
        results.leadingQuote = true;
        i = 1;
    }
    Section section(allocate, &results);
    // The end flag's own pair is the last step.
    const size_t last = static_cast<size_t>(endFlagIndex) + 1;
    while (i <= last) {
        section.MakeRoom();
        const char16_t unit = tail[i];
        // A backslash in the last place only comes from an index that is not
        // the end flag's; it is not read as a pair, so nothing past it is read.
        if (unit != u'\\' || i == last) {
            section.Add(unit);
            i += 1;
        } else {
            section.Pair(tail[i + 1]);
            i += 2;
        }
    }
    return results;
}

DirectiveResults ApplyEnvironmentDirectives(const char16_t* tail, int32_t endFlagIndex) {
    return ApplyEnvironmentDirectivesWith(tail, endFlagIndex, AllocateUnits);
}

}  // namespace wedge
