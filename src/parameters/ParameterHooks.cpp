// The parameter window's own routines behind the hooks, and the factory tests replace.
#include "ParameterHooks.h"

#include "Formparameter.h"

#include <mutex>

namespace {
std::mutex g_factoryMutex;
PartHooksFactory g_factory;
} // namespace

// Each function captures the window by reference, so the hooks must not outlive it. The console
// functions TCPIPPortEditText and WriteDefaultSNFile are left empty.
ParameterPartHooks WindowPartHooks(TvclFormParameter& f)
{
    ParameterPartHooks h;
    h.FlashListChange = [&f] { f.vclCbFlashListChange(&f.vclCbFlashList); };
    h.CalcFlashCapacity = [&f] {
        std::string caption;
        // The caption is discarded and false is passed; the hook returns the capacity routine's
        // result.
        return f.CalcFlashCapacity(f.stGeometry, caption, false);
    };
    h.CheckISOExists = [&f](int partition) { f.CheckISOExists(partition); };
    h.RecalcPartitionSizes = [&f] { f.RecalcPartitionSizes(); };
    h.ValidateAllParameter = [&f] { f.ValidateAllParameter(); };
    h.ClampDiskSizeMB = [&f] { f.ClampDiskSizeMB(); };
    h.GetDiskSizePercent = [&f] {
        double percent = 0.0;
        f.GetDiskSizePercent(percent);
        return percent;
    };
    h.ApplyDiskSizeMode = [&f] { f.ApplyDiskSizeMode(); };
    h.LoadCodeFile = [&f](const std::string& path, std::string& error) {
        const bool loaded = f.LoadCodeFile(path);
        // error is written only on failure, from the window's strCodeFileError.
        if (!loaded)
            error = f.strCodeFileError;
        return loaded;
    };
    h.FlashIDToHex = [&f] { f.FlashIDToHex(); };
    h.CheckPartition1Preload = [&f](const std::string& folder) { f.CheckPartition1Preload(folder, false); };
    h.CheckPartition2Preload = [&f](const std::string& folder) { f.CheckPartition2Preload(folder, false); };
    return h;
}

void SetPartHooksFactory(PartHooksFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

ParameterPartHooks MakePartHooks(TvclFormParameter& form)
{
    PartHooksFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        // The factory is copied under the lock and called after the lock is released. A factory
        // may therefore call SetPartHooksFactory itself without deadlocking on the non-recursive
        // mutex.
        factory = g_factory;
    }
    return factory ? factory(form) : WindowPartHooks(form);
}
