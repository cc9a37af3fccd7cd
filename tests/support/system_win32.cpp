// The Windows side of the test support: processes with CreateProcessW and pipes,
// temporary directories under the user's temporary folder.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/support.h"

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), units);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), bytes, nullptr, nullptr);
    return text;
}

// The build names programs with the build machine's paths; under wine a Unix absolute
// path is drive Z:.
std::string program_name(const std::string& name) { return !name.empty() && name[0] == '/' ? "Z:" + name : name; }

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a
// quote or is empty; backslashes are doubled only before a quote.
void append_argument(std::wstring* line, const std::wstring& argument) {
    if (!line->empty()) line->push_back(L' ');
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        *line += argument;
        return;
    }
    line->push_back(L'"');
    size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        line->append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(unit);
    }
    line->append(2 * backslashes, L'\\');
    line->push_back(L'"');
}

void drain_pipe(HANDLE pipe, std::string* text) {
    char chunk[65536];
    DWORD count = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count > 0) text->append(chunk, count);
}

}  // namespace

RunResult run_process_bytes(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) append_argument(&line, widen(i == 0 ? program_name(argv[0]) : argv[i]));

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        return {"", "pipe failed", -1};
    }
    // The parent's ends stay in the parent, or the child's end of file never comes.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::wstring directory = widen(cwd);
    // A loaded machine under wine occasionally fails a start; a second try succeeds.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(500);
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    }
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    RunResult result{"", "", -1};
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.status = 127;
        return result;
    }
    std::thread feeder([&] {
        size_t written = 0;
        while (written < input.size()) {
            DWORD count = 0;
            const DWORD piece = DWORD(std::min<size_t>(input.size() - written, 1 << 20));
            if (!WriteFile(in_write, input.data() + written, piece, &count, nullptr) || count == 0) break;
            written += count;
        }
        CloseHandle(in_write);
    });
    std::thread errors(drain_pipe, err_read, &result.err);
    drain_pipe(out_read, &result.out);
    errors.join();
    feeder.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.status = int(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

namespace {

// Text that a stream in text mode wrote: every line feed comes after a carriage return.
bool is_text_mode_output(const std::string& bytes) {
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r') return false;
    }
    return true;
}

void drop_carriage_returns(std::string* text) {
    std::string plain;
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
        plain.push_back((*text)[i]);
    }
    *text = plain;
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd) {
    // Messages, help and listings leave the program in text mode, with CR LF line ends;
    // the tests compare the program's text, so the line ends go back to "\n". Standard
    // error only ever carries text; standard output carries audio too, which keeps its
    // bytes unless every line feed in it follows a carriage return.
    RunResult result = run_process_bytes(argv, input, cwd);
    drop_carriage_returns(&result.err);
    if (is_text_mode_output(result.out)) drop_carriage_returns(&result.out);
    return result;
}

bool have_tool(const char* tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ';')) {
        if (dir.empty()) continue;
        for (const char* suffix : {"", ".exe"}) {
            const DWORD attributes = GetFileAttributesW(widen(dir + "\\" + tool + suffix).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        }
    }
    return false;
}

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) std::abort();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstringstream name;
        name << base << L"vurdo-test-" << GetCurrentProcessId() << L'-' << counter++;
        if (CreateDirectoryW(name.str().c_str(), nullptr)) {
            path_ = narrow(name.str());
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(native_path(path_), error);
}
