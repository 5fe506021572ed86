// The station's own pieces behind the main frame's slots: the spooler window
// over the spooler loop, the video wall, the template bar, the modal dialogs
// of the commands, the daily report of the close, the photo exports and the
// film counter.

#include "station/FrameSlots.h"

#include "controls/ReportDlg.h"
#include "controls/SpoolerDlg.h"
#include "spooler/PhotoExport.h"
#include "spooler/RemoteCounterClient.h"
#include "spooler/Reports.h"
#include "spooler/Spooler.h"
#include "station/GrabberPresets.h"
#include "station/MainFrame.h"
#include "station/PropertiesDlg.h"
#include "station/StationPrinters.h"
#include "station/TemplateBar.h"
#include "station/TemplateSizeDlg.h"
#include "station/VideoWall.h"

namespace tvx::station {

namespace {

// The spooler window: the queue window that owns the station's spooler loop
// (printer classes of StationPrinterClasses). Its construction creates the
// print renderer's device.
class DialogSpoolerWindow final : public ISpoolerWindow {
public:
    explicit DialogSpoolerWindow(CMainFrame& frame)
    {
        spooler::SpoolerOptions options;
        options.classTable = StationPrinterClasses();
        options.createRenderDevice = true;
        dialog_ = std::make_unique<controls::CSpoolerDlg>(std::make_unique<spooler::CSpooler>(options), &frame);
        dialog_->Spooler().SetFrame(&frame);
    }
    ~DialogSpoolerWindow() override
    {
        // The loop and its print threads end while the frame they report to
        // still exists; then they are told of no frame at all.
        dialog_->Spooler().Stop();
        dialog_->Spooler().SetFrame(nullptr);
    }
    long CountJobs(bool reset) override { return dialog_->CountJobs(reset); }
    bool StartSpooler(unsigned message) override { return dialog_->StartSpooler(message); }
    void ResumeLoop() override { dialog_->ResumeLoop(); }
    int ShowMessage(const std::string& text, int type) override
    {
        return dialog_->ShowMessage(QString::fromStdString(text), type);
    }
    QDialog* Window() override { return dialog_.get(); }

private:
    std::unique_ptr<controls::CSpoolerDlg> dialog_;
};

class StationVideoWall final : public IVideoWall {
public:
    explicit StationVideoWall(IVideoWallFrame& frame) : wall_(&frame) {}
    void SetAnimation(bool animate, double rangeMin, double rangeMax, double delta) override
    {
        wall_.SetAnimate(animate);
        wall_.SetAnimation(static_cast<float>(rangeMin), static_cast<float>(rangeMax), static_cast<float>(delta));
    }
    void Create(int firstMonitor, int lastMonitor, bool sharedDevice) override
    {
        wall_.Create(sharedDevice, firstMonitor, lastMonitor);
    }
    void LoadTemplate(const std::string& path) override { wall_.LoadTemplate(path); }
    void SetFrameSource(spooler::CFrameCollector* collector) override { wall_.SetFrameSource(collector); }
    void ShowCell(int cell) override { wall_.ShowCell(cell, true); }
    CVideoWall* Wall() override { return &wall_; }

private:
    CVideoWall wall_;
};

class StationTemplateBar final : public ITemplateBar {
public:
    explicit StationTemplateBar(CMainFrame& frame) : bar_(std::make_unique<CTemplateBar>(frame, frame)) {}
    QWidget* Widget() override { return bar_.get(); }
    void FillTemplates(const std::string& folder) override { bar_->Fill(folder); }
    CTemplateBar* Bar() override { return bar_.get(); }

private:
    std::unique_ptr<CTemplateBar> bar_;
};

class RemoteFilmCounter final : public IFilmCounter {
public:
    bool NextFilmNumber(int& value, const std::string& host) override { return client_.NextFilmNumber(value, host); }
    bool SetFilmNumber(int value, const std::string& host) override { return client_.SetFilmNumber(value, host); }
    bool PowerOff(const std::string& host) override { return client_.PowerOff(host); }

private:
    spooler::RemoteCounterClient client_;
};

} // namespace

FrameSlots& StationSlots()
{
    static FrameSlots pieces = [] {
        FrameSlots s;
        s.spoolerWindow = MakeSpoolerDialogWindow;
        s.videoWall = [](CMainFrame& frame) -> std::unique_ptr<IVideoWall> {
            return std::make_unique<StationVideoWall>(frame);
        };
        s.templateBar = [](CMainFrame& frame) -> std::unique_ptr<ITemplateBar> {
            return std::make_unique<StationTemplateBar>(frame);
        };
        s.reportDialog = [](CMainFrame& frame) {
            controls::CReportDlg dialog(&frame);
            dialog.exec();
        };
        s.settingsDialog = [](CMainFrame& frame) {
            CPropertiesDlg dialog(&frame, &frame);
            dialog.exec();
        };
        s.grabberPresets = [](CMainFrame& frame) {
            CGrabberPresets dialog(&frame);
            dialog.exec();
        };
        s.templateSize = [](CMainFrame& frame, int& widthMm, int& heightMm) {
            return CTemplateSizeDlg::Ask(&frame, widthMm, heightMm);
        };
        // A report that is not mailed because no server is set is no failure.
        s.writeDailyReport = [] { return spooler::WriteDailyReport() != spooler::MailResult::Failed; };
        s.exportAndPrintLabel = spooler::ExportAndPrintLabel;
        s.exportCartovia = spooler::ExportCartoviaPhoto;
        return s;
    }();
    return pieces;
}

std::unique_ptr<ISpoolerWindow> MakeSpoolerDialogWindow(CMainFrame& frame)
{
    return std::make_unique<DialogSpoolerWindow>(frame);
}

std::unique_ptr<IFilmCounter> MakeRemoteFilmCounter() { return std::make_unique<RemoteFilmCounter>(); }

} // namespace tvx::station
