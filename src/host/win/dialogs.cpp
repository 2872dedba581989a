/*
 * Shows the Windows common item dialogs for opening and saving files or choosing folders, and
 * message boxes, all modal to the owner window. run_file_dialog creates the dialog, sets its
 * flags, title, type filters and starting path, shows it, and chosen turns the picked items into
 * Json. Win32DialogHost wraps each request in a closure that answers its Responder once, and
 * in_turn runs those closures one after another. A request made while a dialog is open waits in
 * waiting_ and runs from the first caller's loop.
 */
#include "host/win/dialogs.hpp"

#include <shobjidl.h>

#include <filesystem>

#include "core/fs.hpp"
#include "host/win/com.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {
namespace {

// The step and the system's text together, e.g. "opening the file dialog: <system text> (HRESULT
// 0x80070005)".
Error failed(const char* what, HRESULT hr) { return Error(std::string(what) + ": " + hresult_text(hr)); }

// Callers test the returned item before using it, so a path the shell cannot parse sets no folder.
Com<IShellItem> item_at(const std::filesystem::path& p) {
    Com<IShellItem> item;
    SHCreateItemFromParsingName(p.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.put()));
    return item;
}

// SIGDN_FILESYSPATH has no answer for shell items without a file-system path; those give nullopt,
// and the rest are converted to UTF-8 by narrow.
std::optional<std::string> path_of(IShellItem* item) {
    CoText name;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, name.put()))) return std::nullopt;
    return narrow(name.text());
}

// The folder to start in and, for a save dialog, the name to offer.
void set_default_path(IFileDialog* d, const std::string& text, bool saving) {
    // With "C:\games\save.txt" and an existing C:\games, the dialog starts in C:\games, and only a
    // save dialog is offered "save.txt" as the name. A path naming an existing folder sets only
    // the folder.
    std::filesystem::path p = fs::path_from_utf8(text);
    if (fs::kind_of(p, fs::Follow::Yes) == fs::Kind::Dir) {
        if (auto folder = item_at(p)) d->SetFolder(folder.get());
        return;
    }
    if (p.has_parent_path() && fs::kind_of(p.parent_path(), fs::Follow::Yes) == fs::Kind::Dir)
        if (auto folder = item_at(p.parent_path())) d->SetFolder(folder.get());
    if (saving && p.has_filename()) d->SetFileName(p.filename().c_str());
}

// Filters whose patterns come out empty are dropped; if none remain, SetFileTypes is never called.
void set_filters(IFileDialog* d, const std::vector<FileFilter>& filters) {
    std::vector<std::wstring> names, specs;
    for (const auto& f : filters) {
        std::string patterns = filter_patterns(f);
        if (patterns.empty()) continue;
        names.push_back(widen(f.name));
        specs.push_back(widen(patterns));
    }
    if (names.empty()) return;
    // COMDLG_FILTERSPEC holds raw pointers into names and specs, so it is built only after both
    // vectors stop growing, and they outlive the SetFileTypes call.
    std::vector<COMDLG_FILTERSPEC> list;
    for (size_t i = 0; i < names.size(); ++i) list.push_back({names[i].c_str(), specs[i].c_str()});
    d->SetFileTypes(static_cast<UINT>(list.size()), list.data());
}

// The shape follows `multiple` even for one item: a save dialog with multiple set answers
// ["C:\a.txt"].
Result<Json> chosen(IFileDialog* d, bool saving, bool multiple) {
    if (saving || !multiple) {
        Com<IShellItem> item;
        HRESULT hr = d->GetResult(item.put());
        if (FAILED(hr)) return failed("reading the chosen file", hr);
        auto p = path_of(item.get());
        if (!p) return Error("the chosen item is not a file");
        return multiple ? Json::array({*p}) : Json(*p);
    }
    // A failed query takes the same error path as a failed GetResults. Items that cannot be read
    // or have no file-system path are skipped, and when none remain the answer is null, the same
    // as a cancel.
    Com<IFileOpenDialog> open = Com<IFileDialog>::share(d).query<IFileOpenDialog>(IID_IFileOpenDialog);
    Com<IShellItemArray> items;
    HRESULT hr = open ? open->GetResults(items.put()) : E_NOINTERFACE;
    if (FAILED(hr)) return failed("reading the chosen files", hr);
    DWORD n = 0;
    items->GetCount(&n);
    Json out = Json::array();
    for (DWORD i = 0; i < n; ++i) {
        Com<IShellItem> item;
        if (FAILED(items->GetItemAt(i, item.put()))) continue;
        if (auto p = path_of(item.get())) out.push_back(*p);
    }
    if (out.empty()) return Json(nullptr);
    return out;
}

} // namespace

Result<Json> run_file_dialog(HWND owner, const FileDialogOptions& o) {
    Com<IFileDialog> d;
    HRESULT hr = CoCreateInstance(o.saving ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IFileDialog, reinterpret_cast<void**>(d.put()));
    if (FAILED(hr)) return failed("opening the file dialog", hr);
    FILEOPENDIALOGOPTIONS flags = 0;
    d->GetOptions(&flags);
    // The flags are added to the dialog's defaults. FOS_NOCHANGEDIR leaves the process's current
    // directory as it was.
    flags |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (o.saving) flags |= FOS_OVERWRITEPROMPT;
    if (o.directory) flags |= FOS_PICKFOLDERS;
    if (o.multiple) flags |= FOS_ALLOWMULTISELECT;
    d->SetOptions(flags);
    if (o.title) d->SetTitle(widen(*o.title).c_str());
    if (!o.directory) set_filters(d.get(), o.filters);
    if (o.default_path) set_default_path(d.get(), *o.default_path, o.saving);
    hr = d->Show(owner);
    // A cancel is an answer (null), not an error.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Json(nullptr);
    if (FAILED(hr)) return failed("showing the file dialog", hr);
    return chosen(d.get(), o.saving, o.multiple);
}

// A call made while open_ is set, which comes from inside a running dialog's loop, only queues and
// returns. For example, if B and then C are asked for while A is open, B runs once A's closure
// returns, and C runs after B.
void Win32DialogHost::in_turn(std::function<void()> dialog) {
    waiting_.push_back(std::move(dialog));
    if (open_) return; // run below, once the open one is closed
    open_ = true;
    while (!waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
    open_ = false;
}

void Win32DialogHost::show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> r) {
    in_turn([this, options, r = std::move(r)] {
        auto answer = run_file_dialog(owner_, options);
        if (answer) r->reply(*answer);
        else r->reply_error(answer.error().to_string());
    });
}

// A message box: the player's choice of buttons' labels is the system's own
// here (OK and Cancel in the system's language).
void Win32DialogHost::show_message(const MessageOptions& m, std::shared_ptr<app::Responder> r) {
    in_turn([this, m, r = std::move(r)] {
        UINT type = m.kind == "error" ? MB_ICONERROR : m.kind == "warning" ? MB_ICONWARNING : MB_ICONINFORMATION;
        type |= m.confirm ? MB_OKCANCEL : MB_OK;
        int pressed =
            MessageBoxW(owner_, widen(m.message).c_str(), widen(m.title.value_or("Pebblehorn")).c_str(), type);
        if (m.confirm) r->reply(pressed == IDOK);
        else r->reply(nullptr);
    });
}

} // namespace pb::host::win
