// Small services of the desktop that several screens share: the date text of projects,
// free output file names, file-name cleaning, showing a file in the file manager, putting
// a file on the clipboard and the system line of the self-test report.
//
// All of them are free functions without state that run on the caller's thread and
// return at once; none waits for another program. Texts are UTF-8.
//
// Linux: the file manager is asked over the session D-Bus (org.freedesktop.FileManager1),
// else `xdg-open` opens the file's folder; the clipboard is the X11 CLIPBOARD selection,
// served by the thread `orv-clipboard` until another client takes it (so it ends with the
// program unless a clipboard manager keeps a copy), and it replaces whatever formats the
// clipboard held before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <orv/base/error.hpp>

namespace lumivo::platform {

// "Mar 1, 9:05 AM": the local date and time of Unix seconds, in the zone offset that
// applies at that instant (English month, 12-hour clock, whatever the locale). Empty when
// the time cannot be represented.
std::string format_date(std::int64_t unix_seconds);

// A file-name stem made from a title, never empty: < > : " / \ | ? * , and control
// characters become "-", runs of white space one blank, leading and trailing white space
// and trailing dots go; nothing left gives "recording".
std::string sanitize_file_name(std::string_view title);

// A path in folder that does not exist yet: "{stem}.{ext}", then "{stem} (2).{ext}",
// "{stem} (3).{ext}", ... with stem = the sanitized title, plus " {suffix}" when the suffix
// is not empty. Creates nothing; a later writer may still race for the name.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view title,
                                         std::string_view suffix, std::string_view extension);

// "file://" + the absolute path with every byte but A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Shows a file in the file manager: ShowItems of org.freedesktop.FileManager1 on the
// session bus with the file's URI; when nobody owns that name or the call fails, starts
// `xdg-open` with the file's folder as its only argument (not waited for). Every failure
// is silent.
void reveal_in_explorer(const std::filesystem::path& path);

// Starts `program` (searched on PATH) with args as its argument list, not waited for and
// reaped without the caller's help. False when it could not be started.
bool start_detached(std::string_view program, std::initializer_list<std::string_view> args);

// Puts a file on the clipboard for pasting into file managers: owns the CLIPBOARD
// selection and offers `text/uri-list` (its URI + CRLF) and `x-special/gnome-copied-files`
// ("copy\n" + URI). Taking the selection is tried 11 times, 5 ms apart. Fails with
// "clipboard: {cause}", also when there is no X server.
orv::Result<void> copy_file_to_clipboard(const std::filesystem::path& path);

// The value of key in an os-release file (/etc/os-release, else /usr/lib/os-release when
// the first cannot be read), unquoted; empty on any failure.
std::string os_release_value(std::string_view key);
std::string os_release_value(std::string_view key, const std::filesystem::path& file);

// "{PRETTY_NAME} (kernel {release})" with the kernel release of uname(2); missing values
// leave their places empty. The os-release file can be given (tests).
std::string system_version();
std::string system_version(const std::filesystem::path& os_release_file);

}  // namespace lumivo::platform
