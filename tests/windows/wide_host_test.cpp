// The host program calling only the wide-character exports: corpus files
// copied under names outside the ANSI code page, listed and extracted by a
// plug-in copy in a folder of such a name, give what the ANSI exports give
// for the same bytes under plain names, entry for entry and byte for byte.
// A protected file's message box is found and closed by the host in both
// widths, so neither run waits for a click.

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;
namespace fs = std::filesystem;

// Far above what a listing of these files takes; only a host stuck on a box
// nobody closes waits this long, and it then fails instead of hanging.
constexpr DWORD host_timeout_ms = 180000;

struct host_run
{
    DWORD exit_code = 0;
    bool timed_out = false;
    std::string output;
};

std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Runs spi_host.exe with `arguments`, its output into a file.
host_run run_host(const std::vector<std::wstring>& arguments, const fs::path& output)
{
    std::wstring command = quoted((build_folder() / "spi_host.exe").wstring());
    for (const std::wstring& argument : arguments)
        command += L" " + quoted(argument);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    host_run run;
    if (out == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create the host's output file";
        return run;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    if (!started) {
        ADD_FAILURE() << "cannot start spi_host.exe";
        return run;
    }
    if (WaitForSingleObject(process.hProcess, host_timeout_ms) != WAIT_OBJECT_0) {
        run.timed_out = true;
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.output = read_file(output);
    return run;
}

// A few files of the shared corpus when it is there, else the bundled
// samples; always the sample, and the protected corpus file when present.
std::vector<fs::path> corpus_files()
{
    std::vector<fs::path> files;
    const fs::path corpus = "Z:\\work\\shared\\corpus";
    std::error_code missing;
    if (fs::is_directory(corpus, missing)) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(corpus))
            if (e.is_regular_file() && e.path().extension() == ".pdf")
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        // Every fifteenth, so a handful of different writers and encodings.
        std::vector<fs::path> some;
        for (std::size_t i = 0; i < files.size(); i += 15)
            some.push_back(files[i]);
        for (const fs::path& f : files)
            if (f.filename() == "graph-encrypted.pdf")
                some.push_back(f);
        files = some;
    }
    files.push_back(build_folder() / ".." / ".." / "samples" / "sample.pdf");
    return files;
}

// The files a run wrote into a folder, by name.
std::map<std::wstring, std::string> folder_files(const fs::path& folder)
{
    std::map<std::wstring, std::string> files;
    std::error_code missing;
    if (!fs::is_directory(folder, missing))
        return files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        files[e.path().filename().wstring()] = read_file(e.path());
    return files;
}

// The --list-records lines without the "file" line, which names the file.
std::string records_without_name(const std::string& output)
{
    std::istringstream lines(output);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("file\t", 0) != 0)
            kept += line + "\n";
    return kept;
}

TEST(WideHost, CorpusFilesOfAnyNameListAndExtractAsThroughTheAnsiForms)
{
    const temp_folder scratch;
    const fs::path plugin_folder = scratch.path() / L"プラグイン 설정 ✓";
    const fs::path plain_folder = scratch.path() / "plain";
    const fs::path named_folder = scratch.path() / L"資料 한국어 ✓ é";
    fs::create_directories(plugin_folder);
    fs::create_directories(plain_folder);
    fs::create_directories(named_folder);
    const fs::path plugin = plugin_folder / plugin_file_name;
    fs::copy_file(build_folder() / plugin_file_name, plugin);
    const fs::path plain_plugin = plain_folder / plugin_file_name;
    fs::copy_file(build_folder() / plugin_file_name, plain_plugin);

    int entries = 0;
    int index = 0;
    for (const fs::path& source : corpus_files()) {
        SCOPED_TRACE(source.u8string());
        const fs::path plain = plain_folder / (std::to_string(index) + ".pdf");
        const fs::path named = named_folder / (std::to_wstring(index) + L" 画像 사진 📷.pdf");
        ++index;
        // Written anew rather than copied: a copy keeps the corpus file's
        // read-only attribute, and the folder could not be removed.
        const std::string bytes = read_file(source);
        write_file(plain, bytes);
        write_file(named, bytes);

        const host_run ansi = run_host({L"--list-sha256", plain_plugin.wstring(), plain.wstring()},
                                       scratch.path() / "ansi.txt");
        const host_run wide = run_host({L"--wide", L"--list-sha256", plugin.wstring(), named.wstring()},
                                       scratch.path() / "wide.txt");
        EXPECT_FALSE(ansi.timed_out);
        EXPECT_FALSE(wide.timed_out);
        EXPECT_EQ(ansi.exit_code, wide.exit_code);
        EXPECT_EQ(ansi.output, wide.output);
        if (source.filename() == "graph-encrypted.pdf")
            EXPECT_EQ("error\tProtected PDF is not supported.\n", wide.output);
        for (std::size_t at = ansi.output.find("entry\t"); at != std::string::npos;
             at = ansi.output.find("\nentry\t", at + 1))
            ++entries;

        const host_run ansi_records = run_host({L"--list-records", plain_plugin.wstring(), plain.wstring()},
                                               scratch.path() / "ansi.txt");
        const host_run wide_records = run_host(
            {L"--wide", L"--list-records", plugin.wstring(), named.wstring()}, scratch.path() / "wide.txt");
        EXPECT_EQ(records_without_name(ansi_records.output), records_without_name(wide_records.output));

        // The viewer's own sequence, GetFileInfo then GetFile into a folder.
        const fs::path plain_out = plain_folder / ("out" + std::to_string(index));
        const fs::path named_out = named_folder / (L"出力 " + std::to_wstring(index) + L" 📷");
        const host_run ansi_files =
            run_host({plain_plugin.wstring(), plain.wstring(), plain_out.wstring()}, scratch.path() / "ansi.txt");
        const host_run wide_files =
            run_host({L"--wide", plugin.wstring(), named.wstring(), named_out.wstring()}, scratch.path() / "wide.txt");
        EXPECT_EQ(ansi_files.exit_code, wide_files.exit_code) << wide_files.output;
        EXPECT_EQ(folder_files(plain_out), folder_files(named_out));
    }
    EXPECT_GT(entries, 0) << "the files chosen have pictures";
}

} // namespace
