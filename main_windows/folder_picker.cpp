#include "main_windows/folder_picker.h"

#include <shobjidl.h>

#include <string_view>

#include "core/win_text.h"
#include "main_windows/ui_text.h"
#include "main_windows/win32_raii.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

// The complete option set, not added to the dialog's defaults: no change of
// the process's current folder, no recent-items entry, and only folders
// that exist in the file system.
constexpr FILEOPENDIALOGOPTIONS kPickFolderOptions =
    FOS_NOCHANGEDIR | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
    FOS_PATHMUSTEXIST | FOS_DONTADDTORECENT;
static_assert(kPickFolderOptions == 0x2000868);

}  // namespace

std::optional<std::string> pickFolder(HWND owner) {
  // Declared in the order of acquisition, so they are released in reverse:
  // the name buffer, then the item, then the dialog.
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(dialog.put()))) ||
      !dialog) {
    return std::nullopt;
  }
  if (FAILED(dialog->SetOptions(kPickFolderOptions))) return std::nullopt;
  dialog->SetTitle(u16(text::kPickFolderTitle).c_str());
  // A cancel arrives here as a failure too.
  if (FAILED(dialog->Show(owner))) return std::nullopt;

  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
  CoTaskMemPtr<wchar_t> path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) ||
      path.get() == nullptr) {
    return std::nullopt;
  }
  return fromWide(std::wstring_view(path.get()));
}

}  // namespace bvl
