/* parent.c: a parent of the wedge in plain C over the Win32 API, as
 * docs/integration.md describes it. It builds a request, starts wedge.exe
 * with its standard input and standard error redirected, passes what the
 * user types on to the program, relays the stream to its own standard output,
 * reads the exit status from the status pipe and ends with it.
 *
 *   parent [OPTION]... WEDGE DIRECTORY PROGRAM [ARGUMENT]...
 *     --set NAME=VALUE, --prepend NAME=VALUE, --append NAME=VALUE
 *     --not-found-message TEXT     --flags N (decimal; default 4)
 *
 * Exit status: the program's; 127 when it was not found, 126 when it could
 * not be started, 125 when the chain failed before it.
 *
 * Build with mingw-w64: x86_64-w64-mingw32-gcc -O2 -o parent.exe parent.c -lshell32
 */
#include <windows.h>
#include <shellapi.h>

#define STATUS_NOT_FOUND 127
#define STATUS_CANNOT_START 126
#define STATUS_CHAIN_FAILED 125
/* CreateProcessW takes at most 32,767 units, the terminator included. */
#define LONGEST_COMMAND_LINE 32766
/* The request asks for the status channel that its directives name. */
#define WEDGE_FLAG_CHANNELS 0x200

/* A growing UTF-16 text; `failed` is set once memory runs out. */
typedef struct {
    WCHAR *data;
    size_t length, capacity;
    int failed;
} Text;

static void put(Text *t, WCHAR unit) {
    if (t->failed) return;
    if (t->length + 1 >= t->capacity) {
        size_t capacity = t->capacity ? t->capacity * 2 : 256;
        WCHAR *data = t->data ? HeapReAlloc(GetProcessHeap(), 0, t->data, capacity * sizeof(WCHAR))
                              : HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(WCHAR));
        if (data == NULL) {
            t->failed = 1;
            return;
        }
        t->data = data;
        t->capacity = capacity;
    }
    t->data[t->length++] = unit;
    t->data[t->length] = 0;
}

static void put_text(Text *t, const WCHAR *text) {
    while (*text) put(t, *text++);
}

static void put_decimal(Text *t, unsigned long long value) {
    WCHAR digits[24];
    int n = 0;
    do {
        digits[n++] = (WCHAR)(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) put(t, digits[--n]);
}

/* --- The request -------------------------------------------------------- */

/* NAME or VALUE inside a directive: a backslash doubled, a double quote as
 * \d, an apostrophe as \q. Nothing in the result can open or close a
 * directive or end the section. */
static void put_directive_text(Text *t, const WCHAR *text) {
    for (; *text; ++text) {
        if (*text == L'\\') {
            put_text(t, L"\\\\");
        } else if (*text == L'"') {
            put_text(t, L"\\d");
        } else if (*text == L'\'') {
            put_text(t, L"\\q");
        } else {
            put(t, *text);
        }
    }
}

/* NAME\kVALUE\n with kind r (set), p (prepend), a (append), i (information). */
static void put_directive(Text *t, WCHAR kind, const WCHAR *name, const WCHAR *value) {
    put_directive_text(t, name);
    put(t, L'\\');
    put(t, kind);
    put_directive_text(t, value);
    put_text(t, L"\\n");
}

/* The not-found message as the VALUE of its directive. The wedge hands it to
 * wedge2 in double quotes, with a backslash before each double quote that no
 * backslash precedes; wedge2 reads it by the Windows argument rules. So a run
 * of backslashes that stands before a double quote or at the end is doubled,
 * and the text arrives exactly. */
static void put_not_found_value(Text *t, const WCHAR *message) {
    while (*message) {
        size_t run = 0, i;
        while (message[run] == L'\\') ++run;
        if (run == 0) {
            put(t, *message++);
            continue;
        }
        if (message[run] == L'"' || message[run] == 0) run *= 2;
        for (i = 0; i < run; ++i) put(t, L'\\');
        while (*message == L'\\') ++message;
    }
}

/* The directory and program tokens, by the wedge's token rules: in double
 * quotes when empty, when holding a blank or a double quote, or when the
 * first unit is not printable ASCII; a double quote inside is doubled. */
static void put_token(Text *t, const WCHAR *token) {
    const WCHAR *p;
    int quote = token[0] <= 0x20 || token[0] >= 0x7F;
    for (p = token; *p; ++p)
        if (*p == L' ' || *p == L'\t' || *p == L'"') quote = 1;
    if (!quote) {
        put_text(t, token);
        return;
    }
    put(t, L'"');
    for (p = token; *p; ++p) {
        if (*p == L'"') put(t, L'"');
        put(t, *p);
    }
    put(t, L'"');
}

/* A program argument, by the rules of CommandLineToArgvW and the C runtime:
 * backslashes are doubled only where a double quote follows them. */
static void put_argument(Text *t, const WCHAR *argument) {
    const WCHAR *p;
    size_t backslashes = 0, i;
    int quote = argument[0] == 0;
    for (p = argument; *p; ++p)
        if (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'"') quote = 1;
    if (!quote) {
        put_text(t, argument);
        return;
    }
    put(t, L'"');
    for (p = argument; *p; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        if (*p == L'"') backslashes = backslashes * 2 + 1;
        for (i = 0; i < backslashes; ++i) put(t, L'\\');
        backslashes = 0;
        put(t, *p);
    }
    for (i = 0; i < backslashes * 2; ++i) put(t, L'\\');
    put(t, L'"');
}

/* Percent escapes: '%', every unit outside printable ASCII, and a space
 * that begins the tail become %XYZ, with X = 0x20 + (u >> 12),
 * Y = 0x20 + ((u >> 6) & 63), Z = 0x20 + (u & 63). */
static void put_percent_encoded(Text *t, const Text *tail) {
    size_t i;
    for (i = 0; i < tail->length; ++i) {
        WCHAR u = tail->data[i];
        if (u == L'%' || u < 0x20 || u > 0x7E || (i == 0 && u == L' ')) {
            put(t, L'%');
            put(t, (WCHAR)(0x20 + (u >> 12)));
            put(t, (WCHAR)(0x20 + ((u >> 6) & 63)));
            put(t, (WCHAR)(0x20 + (u & 63)));
        } else {
            put(t, u);
        }
    }
}

/* --- Running it ----------------------------------------------------------- */

static void say(const char *text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, lstrlenA(text), &written, NULL);
}

/* What the user types reaches the program through the wedge's input pipe. */
static DWORD WINAPI relay_input(void *pipe) {
    char buffer[4096];
    DWORD got, written;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (input != NULL && input != INVALID_HANDLE_VALUE && ReadFile(input, buffer, sizeof buffer, &got, NULL) &&
           got > 0)
        if (!WriteFile(pipe, buffer, got, &written, NULL)) break;
    CloseHandle(pipe);
    return 0;
}

static int starts_with(const char *text, const char *prefix) {
    while (*prefix)
        if (*text++ != *prefix++) return 0;
    return 1;
}

/* The status line: "exit N", "not-found CODE", "cannot-start CODE" or
 * "refused CODE". Anything else, or nothing, means the chain failed. */
static UINT read_status(HANDLE pipe) {
    char line[64];
    DWORD length = 0, got;
    unsigned long long value = 0;
    const char *p;
    while (length < sizeof line - 1 && ReadFile(pipe, line + length, 1, &got, NULL) && got == 1)
        if (line[length++] == '\n') break;
    line[length] = 0;
    if (length == 0 || line[length - 1] != '\n') return STATUS_CHAIN_FAILED;
    if (starts_with(line, "not-found ")) return STATUS_NOT_FOUND;
    if (starts_with(line, "cannot-start ")) return STATUS_CANNOT_START;
    if (!starts_with(line, "exit ")) return STATUS_CHAIN_FAILED;
    for (p = line + 5; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (unsigned)(*p - '0');
        if (value > 0xFFFFFFFFull) return STATUS_CHAIN_FAILED;
    }
    if (p == line + 5 || *p != '\n') return STATUS_CHAIN_FAILED;
    return (UINT)value;
}

static int is_option(const WCHAR *argument, const WCHAR *name) {
    return lstrcmpW(argument, name) == 0;
}

static UINT run(int argc, WCHAR **argv) {
    Text tail = {0}, line = {0};
    unsigned long flags = 4;
    const WCHAR *wedge;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE status_read, status_write, input_read, input_write, error_read, error_write, relay;
    HANDLE handles[3];
    STARTUPINFOEXW startup;
    PROCESS_INFORMATION process;
    SIZE_T list_size = 0;
    char buffer[4096];
    DWORD got, written;
    BOOL created;
    UINT status;
    int i = 1, j;

    /* The status pipe first: its write end's value goes into the request. */
    if (!CreatePipe(&status_read, &status_write, &inherit, 0)) return STATUS_CHAIN_FAILED;
    SetHandleInformation(status_read, HANDLE_FLAG_INHERIT, 0);

    for (; i + 1 < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i += 2) {
        WCHAR *value = argv[i + 1], *equals = value;
        WCHAR kind = 0;
        if (is_option(argv[i], L"--set")) kind = L'r';
        if (is_option(argv[i], L"--prepend")) kind = L'p';
        if (is_option(argv[i], L"--append")) kind = L'a';
        if (kind != 0) {
            while (*equals && *equals != L'=') ++equals;
            if (*equals != L'=' || equals == value) break;
            *equals = 0; /* NAME ends here; argv is ours to change */
            put_directive(&tail, kind, value, equals + 1);
        } else if (is_option(argv[i], L"--not-found-message")) {
            Text message = {0};
            put_not_found_value(&message, value);
            put_directive(&tail, L'i', L"NOT_FOUND_MESSAGE", message.data ? message.data : L"");
            if (message.failed) tail.failed = 1;
            HeapFree(GetProcessHeap(), 0, message.data);
        } else if (is_option(argv[i], L"--flags")) {
            /* Wraps as the wedge's own reading does. */
            for (j = 0, flags = 0; value[j] >= L'0' && value[j] <= L'9'; ++j) flags = flags * 10 + (value[j] - L'0');
            if (j == 0 || value[j] != 0) break;
        } else {
            break;
        }
    }
    /* Last, so that no directive of the user's can point it elsewhere. */
    put_text(&tail, L"WEDGE_STATUS_HANDLE\\r");
    put_decimal(&tail, (unsigned long long)(ULONG_PTR)status_write);
    put_text(&tail, L"\\n");
    if (argc - i < 3 || argv[i][0] == L'-') {
        say("usage: parent [--set|--prepend|--append NAME=VALUE]... [--not-found-message TEXT]\r\n"
            "              [--flags N] WEDGE DIRECTORY PROGRAM [ARGUMENT]...\r\n");
        return STATUS_CHAIN_FAILED;
    }
    wedge = argv[i++];
    put_text(&tail, L"\\e");
    /* The bit that asks for the channel: without it wedge2 uses none. */
    put_decimal(&tail, (unsigned long long)(flags | WEDGE_FLAG_CHANNELS));
    put(&tail, L' ');
    put_token(&tail, argv[i++]);
    put(&tail, L' ');
    put_token(&tail, argv[i++]);
    for (; i < argc; ++i) {
        put(&tail, L' ');
        put_argument(&tail, argv[i]);
    }

    /* The wedge's command line: its own path in quotes, a space, the tail. */
    put(&line, L'"');
    put_text(&line, wedge);
    put_text(&line, L"\" ");
    put_percent_encoded(&line, &tail);
    if (tail.failed || line.failed) return STATUS_CHAIN_FAILED;
    if (line.length > LONGEST_COMMAND_LINE) {
        say("parent: the request is too long for a command line\r\n");
        return STATUS_CHAIN_FAILED;
    }

    /* The wedge's ends of the pipes are inheritable, ours are not. */
    if (!CreatePipe(&input_read, &input_write, &inherit, 0) || !CreatePipe(&error_read, &error_write, &inherit, 0))
        return STATUS_CHAIN_FAILED;
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);

    /* The wedge inherits these three handles and nothing else of ours. */
    handles[0] = input_read;
    handles[1] = error_write;
    handles[2] = status_write;
    ZeroMemory(&startup, sizeof startup);
    startup.StartupInfo.cb = sizeof startup;
    InitializeProcThreadAttributeList(NULL, 1, 0, &list_size);
    startup.lpAttributeList = HeapAlloc(GetProcessHeap(), 0, list_size);
    if (startup.lpAttributeList == NULL ||
        !InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   sizeof handles, NULL, NULL))
        return STATUS_CHAIN_FAILED;
    /* The wedge is a GUI program: without STARTF_FORCEOFFFEEDBACK Windows
     * shows the busy cursor while it waits for a window that never comes. */
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
    startup.StartupInfo.hStdInput = input_read;
    startup.StartupInfo.hStdOutput = NULL;
    startup.StartupInfo.hStdError = error_write;
    ZeroMemory(&process, sizeof process);
    created = CreateProcessW(wedge, line.data, NULL, NULL, TRUE, EXTENDED_STARTUPINFO_PRESENT, NULL, NULL,
                             &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    /* Our copies of the wedge's ends go at once, so that the stream and the
     * status pipe end when the chain is done with them. */
    CloseHandle(input_read);
    CloseHandle(error_write);
    CloseHandle(status_write);
    if (!created) {
        say("parent: cannot start the wedge\r\n");
        return STATUS_CHAIN_FAILED;
    }
    CloseHandle(process.hThread);

    relay = CreateThread(NULL, 0, relay_input, input_write, 0, NULL);
    if (relay == NULL)
        CloseHandle(input_write);
    else
        CloseHandle(relay);

    /* The stream: the wedge's text, then the program's output, as it comes. */
    while (ReadFile(error_read, buffer, sizeof buffer, &got, NULL) && got > 0)
        if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, got, &written, NULL)) break;
    CloseHandle(error_read);

    status = read_status(status_read);
    CloseHandle(status_read);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return status;
}

int main(void) {
    int argc = 0;
    WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    /* ExitProcess also ends the input relay, which may wait on a console. */
    ExitProcess(argv == NULL ? STATUS_CHAIN_FAILED : run(argc, argv));
}
