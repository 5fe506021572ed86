#pragma once
// Every profile value the station reads: section, key, type and the default of
// each reader. Code reads settings only through these constants and the
// readers of Profile.h, so no key is spelled twice. Where two readers of one
// key give different defaults, each has its own constant; the first reader
// that runs while the key is missing decides what is stored.
//
// Defaults that were fixed Windows folders are built under the station root
// (StationRoot(), ending in '/'); folder defaults that follow "Application
// Path" are built from its current value at each read. Keys holding "%d" take
// the print button number (0 or 1).

#include "app/ProfileTypes.h"

namespace tvx::profile {

namespace program {
inline constexpr const char* Section = "Program Settings";
inline constexpr IntKey AnimationDelay{Section, "Animation Delay", 200};
inline constexpr TextKey AnimationDelta{Section, "Animation Delta", "0.01"};  // stored as text, converted by its reader
inline constexpr TextKey AnimationRangeMax{Section, "Animation Range Max", "0.0"};  // main frame; stored as text, converted by its reader
inline constexpr TextKey AnimationRangeMaxSettings{Section, "Animation Range Max", "0.5"};  // settings dialog; stored as text, converted by its reader
inline constexpr TextKey AnimationRangeMin{Section, "Animation Range Min", "-0.5"};  // stored as text, converted by its reader
inline constexpr TextKey ApplicationPath{Section, "Application Path", "", TextDefault::UnderStationRoot};  // helpers, main frame
inline constexpr TextKey ApplicationPathSettings{Section, "Application Path", ""};  // settings dialog
inline constexpr IntKey BgFontColor{Section, "BgFont Color", 0};
inline constexpr IntKey BufferGap{Section, "Buffer Gap", 128};
inline constexpr TextKey CartoviaPath{Section, "Cartovia Path", ""};
inline constexpr IntKey CopyRectType{Section, "Copy Rect Type", 0};
inline constexpr IntKey CopyToRGB{Section, "Copy To RGB", 0};
inline constexpr TextKey DatabasePath{Section, "Database Path", "", TextDefault::UnderStationRoot};  // helpers, main frame
inline constexpr TextKey DatabasePathSettings{Section, "Database Path", ""};  // settings dialog
inline constexpr IntKey DebugMode{Section, "Debug Mode", 0};
inline constexpr TextKey DefaultURL{Section, "Default URL", "_"};
inline constexpr TextKey EffectPath{Section, "Effect Path", "Pagimo/Effect/", TextDefault::UnderApplicationPath};
inline constexpr TextKey EmailPath{Section, "Email Path", ""};
inline constexpr TextKey ExeFolderLocation{Section, "Exe Folder Location", "", TextDefault::ExeFolder};
inline constexpr IntKey ExportFotoSize{Section, "Export Foto Size", 2000};
inline constexpr IntKey FontColorSprite{Section, "Font Color", 255};  // video-wall sprite label
inline constexpr IntKey FontColorFont{Section, "Font Color", -1};  // video-wall font label
inline constexpr IntKey FontSize{Section, "Font Size", 120};
inline constexpr IntKey ForcePower2LabelTexture{Section, "Force Power2 Label Texture", 0};
inline constexpr TextKey FramePath{Section, "Frame Path", "Pagimo/Frame/", TextDefault::UnderApplicationPath};
inline constexpr TextKey GrabberName{Section, "Grabber Name", ""};
inline constexpr TextKey ImagePath{Section, "Image Path", "Pagimo/Image/", TextDefault::UnderApplicationPath};
inline constexpr IntKey LabelCorner{Section, "Label Corner", 0};
inline constexpr TextKey LabelFontName{Section, "Label Font name", "Arial"};
inline constexpr IntKey LabelFontSize{Section, "Label Font size", -180};
inline constexpr IntKey LabelOffsetX{Section, "Label OffsetX", 16};
inline constexpr IntKey LabelXOffset{Section, "Label X Offset", 100};
inline constexpr IntKey LabelYOffset{Section, "Label Y Offset", 70};
inline constexpr TextKey Language{Section, "Language", "ITA"};
inline constexpr IntKey LastTemplateHeight{Section, "Last Template Height", 100};
inline constexpr IntKey LastTemplateWidth{Section, "Last Template Width", 130};
inline constexpr IntKey MainDXDevice{Section, "Main DX Device", 0};
// Ours: the upper bound of the texture and back-buffer sizes the devices report
// (never above what OpenGL allows).
inline constexpr IntKey MaxTextureSize{Section, "Max Texture Size", 8192};
inline constexpr IntKey MaxTimeDelta{Section, "Max Time Delta", 0};
inline constexpr IntKey NumPreviewDisplay{Section, "Num Preview Display", 0};
inline constexpr TextKey Operator{Section, "Operator", "99"};  // main frame
inline constexpr TextKey OperatorSettings{Section, "Operator", ""};  // settings dialog
inline constexpr TextKey PageTemplatePath{Section, "PageTemplate Path", "Pagimo/PageTemplate/", TextDefault::UnderApplicationPath};
inline constexpr IntKey PowerOffAfterShutdown{Section, "PowerOff after Shutdown", 1};
inline constexpr TextKey PreURL{Section, "Pre URL", "_"};
inline constexpr IntKey PreviewOnLastMonitor{Section, "Preview On Last Monitor", 0};
inline constexpr IntKey PrinterDXDevice{Section, "Printer DX Device", 0};
// The 8-byte RC4 key of protected JPEG files (image layer). It must equal the
// key the acquisition stations encipher with; the installation stores it. The
// default is empty: until it is set, protected files show only their plain
// preview. A secret: never logged or shown.
inline constexpr BinaryKey ProtectedJpegKey{Section, "Protected Jpeg Key", "", 0};
inline constexpr IntKey QRH{Section, "QR H", 150};
inline constexpr IntKey QRW{Section, "QR W", 150};
inline constexpr IntKey QRX{Section, "QR X", 0};
inline constexpr IntKey QRY{Section, "QR Y", 0};
inline constexpr TextKey ServerName{Section, "Server Name", ""};
inline constexpr TextKey ShopCode{Section, "Shop Code", ""};
inline constexpr TextKey ShopName{Section, "Shop Name", ""};
inline constexpr IntKey SingleDeviceVideoWall{Section, "Single Device Video Wall", 0};
inline constexpr TextKey StartImage{Section, "Start Image", ""};
inline constexpr TextKey TemplateName{Section, "Template Name", "preview.mtt", TextDefault::UnderStationRoot};  // main frame
inline constexpr TextKey TemplateNameSettings{Section, "Template Name", ""};  // settings dialog
inline constexpr IntKey TextureGap{Section, "Texture Gap", 0};
inline constexpr IntKey ThumbnailSize{Section, "Thumbnail Size", 1500};
inline constexpr IntKey UseSprite{Section, "Use Sprite", 0};
inline constexpr IntKey UseSwapChains{Section, "Use Swap Chains", 0};
inline constexpr IntKey VideoWallAnimate{Section, "Video Wall Animate", 0};
inline constexpr IntKey VideoWallDisplayRotation{Section, "Video Wall Display Rotation", 0};
inline constexpr IntKey VideoWallDXDevice{Section, "Video Wall DX Device", 0};
} // namespace program

namespace print {
inline constexpr const char* Section = "Print Settings";
inline constexpr TextKey ASPIBuffer{Section, "ASPI Buffer", "65536"};  // stored as text, converted by its reader
inline constexpr IntKey CodeSize{Section, "Code Size", 100};
inline constexpr IntKey CodeX{Section, "Code X", 0};
inline constexpr IntKey CodeY{Section, "Code Y", 0};
// 1: the JPEG-file printer (files under "PrintOut/") joins the printers the spooler discovers.
inline constexpr IntKey FilePrinter{Section, "File Printer", 0};
inline constexpr TextKey LabelPrinter{Section, "Label printer", "lpt2:"};
// Ours: the device the raw label port "lpt2:" writes to.
inline constexpr TextKey LabelRawDevice{Section, "Label Raw Device", "/dev/lp1"};
inline constexpr IndexedIntKey Laminate{Section, "Laminate %d", 1};  // print request
inline constexpr IndexedIntKey LaminateSettings{Section, "Laminate %d", 0};  // settings dialog
inline constexpr TextKey MaxResWindowsPrinter{Section, "Max Res Windows Printer", "300"};  // stored as text, converted by its reader
inline constexpr IndexedIntKey MediaSize{Section, "Media Size %d", 15};  // print request
inline constexpr IndexedIntKey MediaSizeSettings{Section, "Media Size %d", 0};  // settings dialog
inline constexpr IndexedIntKey Mirror{Section, "Mirror %d", 0};
inline constexpr IndexedTextKey PrintButtonLabel{Section, "Print Button Label %d", "15x22"};
inline constexpr IndexedIntKey QR{Section, "QR %d", 0};
inline constexpr IntKey QRH{Section, "QR H", 150};
inline constexpr IntKey QRW{Section, "QR W", 150};
inline constexpr IntKey QRX{Section, "QR X", 0};
inline constexpr IntKey QRY{Section, "QR Y", 0};
inline constexpr TextKey SCSITargets{Section, "SCSI Targets", "[2][7]"};
inline constexpr IndexedIntKey SendMail{Section, "Send Mail %d", 0};
inline constexpr IndexedIntKey Split{Section, "Split %d", 0};
inline constexpr TextKey SpoolTime{Section, "Spool Time", "5000"};  // stored as text, converted by its reader
inline constexpr TextKey SpoolerID{Section, "Spooler ID", "-1"};  // stored as text, converted by its reader
inline constexpr TextKey SpoolerIDMax{Section, "Spooler ID Max", "0"};  // stored as text, converted by its reader
inline constexpr TextKey SpoolerIDMin{Section, "Spooler ID Min", "0"};  // stored as text, converted by its reader
inline constexpr IntKey SRgbPrint{Section, "sRGB Print", 0};
inline constexpr IndexedIntKey SuppressBorder{Section, "Suppress Border %d", 1};
inline constexpr TextKey VendorLibraryPath{Section, "Vendor Library Path", "vendor/", TextDefault::UnderStationRoot};  // dye-sublimation vendor libraries
} // namespace print

namespace database {
inline constexpr const char* Section = "Database Settings";
inline constexpr IntKey DatabaseType{Section, "Database Type", 0};
inline constexpr TextKey OdbcDefaultConnection{Section, "ODBC Default Connection", "", TextDefault::GivenByReader};  // chosen by "Database Type"
inline constexpr IntKey ODBCSetType{Section, "ODBC Set Type", 1};
// Seconds without a refresh after which another station takes a printing job's claim for dead.
inline constexpr IntKey PrintClaimTimeout{Section, "Print Claim Timeout", 120};
} // namespace database

namespace exportcfg {
inline constexpr const char* Section = "Export Settings";
inline constexpr TextKey Recipient{Section, "Recipient", ""};
inline constexpr TextKey Sender{Section, "Sender", ""};
inline constexpr TextKey SMTPServer{Section, "SMTP Server", ""};
} // namespace exportcfg

namespace monitor {
inline constexpr const char* Section = "Monitor Settings";
inline constexpr TextKey VDScreenWidth{Section, "VD Screen Width", "1024"};  // stored as text, converted by its reader
inline constexpr IntKey VideoWallDisplayCols{Section, "Video Wall Display Cols", 1};
inline constexpr IntKey VideoWallDisplayRows{Section, "Video Wall Display Rows", 1};
inline constexpr IntKey VideoWallHeight{Section, "Video Wall Height", 768};
inline constexpr IntKey VideoWallWidth{Section, "Video Wall Width", 1024};
inline constexpr IntKey VirtualDesktop{Section, "Virtual Desktop", 0};
} // namespace monitor

namespace film {
inline constexpr const char* Section = "Film Settings";
inline constexpr IntKey DeltaFilmNumber{Section, "Delta Film Number", 1};
inline constexpr IntKey NextFilmNumber{Section, "Next Film Number", 1};  // film-number readers
inline constexpr IntKey NextFilmNumberServer{Section, "Next Film Number", 0};  // film-counter server
inline constexpr IntKey OffsetFilmNumber{Section, "Offset Film Number", 1};
// The film counter's service: its TCP port (0: one the system chooses), the
// address it listens on (empty: every address) and whether a peer may power
// this machine off through it (0: refused).
inline constexpr IntKey FilmCounterPort{Section, "Film Counter Port", 7466};
inline constexpr TextKey FilmCounterListen{Section, "Film Counter Listen", ""};
inline constexpr IntKey AllowRemotePowerOff{Section, "Allow Remote Power Off", 0};
} // namespace film

namespace general {
inline constexpr const char* Section = "General Settings";
inline constexpr TextKey BarcodeDeviceName{Section, "Barcode Device Name", ""};
inline constexpr TextKey Pagimo{Section, "Pagimo", "Pagimo/Pagimo", TextDefault::UnderStationRoot};
} // namespace general

namespace tile {
inline constexpr const char* Section = "Tile Engine";
inline constexpr IntKey MaxTiles{Section, "Max Tiles", 128};
inline constexpr TextKey SwapPath{Section, "Swap Path", ""};
inline constexpr IntKey TileSizeX{Section, "Tile Size X", 512};
inline constexpr IntKey TileSizeY{Section, "Tile Size Y", 512};
} // namespace tile


// The whole catalogue, for sweeps and for the settings dialog.
inline constexpr IntKey kAllIntKeys[] = {
    program::AnimationDelay,
    program::BgFontColor,
    program::BufferGap,
    program::CopyRectType,
    program::CopyToRGB,
    program::DebugMode,
    program::ExportFotoSize,
    program::FontColorSprite,
    program::FontColorFont,
    program::FontSize,
    program::ForcePower2LabelTexture,
    program::LabelCorner,
    program::LabelFontSize,
    program::LabelOffsetX,
    program::LabelXOffset,
    program::LabelYOffset,
    program::LastTemplateHeight,
    program::LastTemplateWidth,
    program::MainDXDevice,
    program::MaxTimeDelta,
    program::NumPreviewDisplay,
    program::PowerOffAfterShutdown,
    program::PreviewOnLastMonitor,
    program::PrinterDXDevice,
    program::QRH,
    program::QRW,
    program::QRX,
    program::QRY,
    program::SingleDeviceVideoWall,
    program::TextureGap,
    program::ThumbnailSize,
    program::UseSprite,
    program::UseSwapChains,
    program::VideoWallAnimate,
    program::VideoWallDisplayRotation,
    program::VideoWallDXDevice,
    print::CodeSize,
    print::CodeX,
    print::CodeY,
    print::FilePrinter,
    print::QRH,
    print::QRW,
    print::QRX,
    print::QRY,
    print::SRgbPrint,
    database::DatabaseType,
    database::ODBCSetType,
    database::PrintClaimTimeout,
    monitor::VideoWallDisplayCols,
    monitor::VideoWallDisplayRows,
    monitor::VideoWallHeight,
    monitor::VideoWallWidth,
    monitor::VirtualDesktop,
    film::DeltaFilmNumber,
    film::NextFilmNumber,
    film::NextFilmNumberServer,
    film::OffsetFilmNumber,
    film::FilmCounterPort,
    film::AllowRemotePowerOff,
    tile::MaxTiles,
    tile::TileSizeX,
    tile::TileSizeY,
};
inline constexpr IndexedIntKey kAllIndexedIntKeys[] = {
    print::Laminate,
    print::LaminateSettings,
    print::MediaSize,
    print::MediaSizeSettings,
    print::Mirror,
    print::QR,
    print::SendMail,
    print::Split,
    print::SuppressBorder,
};
inline constexpr TextKey kAllTextKeys[] = {
    program::AnimationDelta,
    program::AnimationRangeMax,
    program::AnimationRangeMaxSettings,
    program::AnimationRangeMin,
    program::ApplicationPath,
    program::ApplicationPathSettings,
    program::CartoviaPath,
    program::DatabasePath,
    program::DatabasePathSettings,
    program::DefaultURL,
    program::EffectPath,
    program::EmailPath,
    program::ExeFolderLocation,
    program::FramePath,
    program::GrabberName,
    program::ImagePath,
    program::LabelFontName,
    program::Language,
    program::Operator,
    program::OperatorSettings,
    program::PageTemplatePath,
    program::PreURL,
    program::ServerName,
    program::ShopCode,
    program::ShopName,
    program::StartImage,
    program::TemplateName,
    program::TemplateNameSettings,
    print::ASPIBuffer,
    print::LabelPrinter,
    print::LabelRawDevice,
    print::MaxResWindowsPrinter,
    print::SCSITargets,
    print::SpoolTime,
    print::SpoolerID,
    print::SpoolerIDMax,
    print::SpoolerIDMin,
    database::OdbcDefaultConnection,
    exportcfg::Recipient,
    exportcfg::Sender,
    exportcfg::SMTPServer,
    monitor::VDScreenWidth,
    film::FilmCounterListen,
    general::BarcodeDeviceName,
    general::Pagimo,
    tile::SwapPath,
};
inline constexpr IndexedTextKey kAllIndexedTextKeys[] = {
    print::PrintButtonLabel,
};

} // namespace tvx::profile
