// The program Tethwind: the driver-INF window as the only window, editing the "Tethwind.inf" of its
// folder (GANGWRIGHT_HOME when set, else the executable's folder) and the UsbFlags values of that
// folder's Registry.ini. It starts and reinstalls no driver.
#include "FormTethwind.h"

#include "platform/qt/QtApplication.h"

#include <memory>

int main(int argc, char** argv)
{
    gw::qt::QtApplication app(argc, argv);
    app.setTitle("Tethwind");
    std::unique_ptr<TvclFormTethwind> window;
    // An exception reaches the operator as an error message box (runHandler) and ends nothing else.
    gw::forms::runHandler([&] {
        window = std::make_unique<TvclFormTethwind>(TethwindHost::Program());
        window->OnClose = [&app](gw::forms::Component*, gw::forms::CloseAction&) { app.terminate(0); };
        window->show();
    });
    if (!window)
        return 0;
    app.run();
    window.reset();
    return 0;
}
