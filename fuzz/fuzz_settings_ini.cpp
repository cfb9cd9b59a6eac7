// Loads arbitrary bytes as a settings INI into a parameter window made once: the loader must refuse or
// load without crashing, and a loaded window must collect its parameters again.
#include "Formparameter.h"
#include "SettingsFiles.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/StationFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct Rig {
    Rig()
    {
        char pattern[] = "/tmp/gw_fuzz_settings_XXXXXX";
        root = fs::path(mkdtemp(pattern));
        gw::os::setStationFolder(root);
        app.setDialogs(&dialogs);
        form = std::make_unique<TvclFormParameter>();
    }
    fs::path root;
    gw::forms::Application app;
    gw::forms::ScriptedDialogs dialogs;
    std::unique_ptr<TvclFormParameter> form;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    const fs::path file = rig.root / "fuzz.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    rig.dialogs.clear();
    if (rig.form->LoadParameterIni(file.string(), 1)) rig.form->GetParameterFromUI();
    return 0;
}
