#pragma once
// The pieces of the station the main frame reaches through a slot: the
// spooler window and its loop, the video wall, the template bar, the modal
// dialogs (report, settings, grabber presets, template size), the daily
// report, the photo exports and the film counter. main fills the slots with
// the station's own classes; tests fill them with what they observe. An
// empty slot means the piece is absent: the frame goes on without it and
// says so where the operator would notice (an export reports its failure).

#include <functional>
#include <memory>
#include <string>

class QDialog;
class QWidget;

namespace tvx::spooler {
class CFrameCollector;
class CSpoolFoto;
class IPhotoSource;
} // namespace tvx::spooler

namespace tvx::station {

class CMainFrame;
class CTemplateBar;
class CVideoWall;

// The print queue window and the spooler loop behind it.
class ISpoolerWindow {
public:
    virtual ~ISpoolerWindow() = default;
    // This station's jobs; with reset a spooling station first puts back
    // the jobs it left printing.
    virtual long CountJobs(bool reset) = 0;
    // Starts the loop (print counts go to the frame's message); whether it runs.
    virtual bool StartSpooler(unsigned printCountMessage) = 0;
    // Opens the run gate, so a waiting loop sees a stop.
    virtual void ResumeLoop() = 0;
    // The window shown modally with text; type bit 2 (4) a yes/no question,
    // bit 4 (16) details open. 1 for the first button, 2 for the second.
    virtual int ShowMessage(const std::string& text, int type) = 0;
    // The window itself, when it is one.
    virtual QDialog* Window() { return nullptr; }
};

// The video wall on the monitors the preview displays leave.
class IVideoWall {
public:
    virtual ~IVideoWall() = default;
    virtual void SetAnimation(bool animate, double rangeMin, double rangeMax, double delta) = 0;
    // Cells on monitors first..last (those that exist), one device when shared.
    virtual void Create(int firstMonitor, int lastMonitor, bool sharedDevice) = 0;
    virtual void LoadTemplate(const std::string& path) = 0;
    virtual void SetFrameSource(spooler::CFrameCollector* collector) = 0;
    // Shows the cell and raises it over the station.
    virtual void ShowCell(int cell) = 0;
    // The station's wall behind it, when it is that one.
    virtual CVideoWall* Wall() { return nullptr; }
};

// The bar of page templates docked at the bottom.
class ITemplateBar {
public:
    virtual ~ITemplateBar() = default;
    virtual QWidget* Widget() = 0;
    virtual void FillTemplates(const std::string& folder) = 0;
    // The station's bar behind it, when it is that one.
    virtual CTemplateBar* Bar() { return nullptr; }
};

// The film-counter calls of the frame (each bounded by its own time-out).
class IFilmCounter {
public:
    virtual ~IFilmCounter() = default;
    virtual bool NextFilmNumber(int& value, const std::string& host) = 0;
    virtual bool SetFilmNumber(int value, const std::string& host) = 0;
    virtual bool PowerOff(const std::string& host) = 0;
};

struct FrameSlots {
    std::function<std::unique_ptr<ISpoolerWindow>(CMainFrame&)> spoolerWindow;
    std::function<std::unique_ptr<IVideoWall>(CMainFrame&)> videoWall;
    std::function<std::unique_ptr<ITemplateBar>(CMainFrame&)> templateBar;
    // Modal dialogs over the frame.
    std::function<void(CMainFrame& frame)> reportDialog;
    std::function<void(CMainFrame& frame)> settingsDialog;
    std::function<void(CMainFrame& frame)> grabberPresets;
    // The template-size dialog: false on Cancel.
    std::function<bool(CMainFrame& frame, int& widthMm, int& heightMm)> templateSize;
    // Writes and mails today's report; false when the mail failed.
    std::function<bool()> writeDailyReport;
    // The photo exports of the print request and of the barcode reader.
    std::function<bool(const spooler::CSpoolFoto& job, long number)> exportAndPrintLabel;
    std::function<bool(const spooler::CSpoolFoto& job, long number, const std::string& code)> exportCartovia;
    // Null: the film-counter client.
    std::function<std::unique_ptr<IFilmCounter>()> filmCounter;
    // Null: the photo table.
    std::function<std::unique_ptr<spooler::IPhotoSource>()> photoSource;
};

// The slots of the station, each filled with the station's own piece; main
// and tests may change them before the frame is made.
FrameSlots& StationSlots();

// The queue window (controls::CSpoolerDlg) that owns the station's spooler
// loop (printer classes of StationPrinterClasses).
std::unique_ptr<ISpoolerWindow> MakeSpoolerDialogWindow(CMainFrame& frame);

// The film counter over the network (spooler/RemoteCounterClient).
std::unique_ptr<IFilmCounter> MakeRemoteFilmCounter();


} // namespace tvx::station
