#pragma once
// The folder chooser of the settings and the multi-selection image-file
// dialog (offered, not opened by the station). Both are Qt's own dialog
// (not the desktop's), so their texts and filters behave the same everywhere.

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <string>

namespace tvx::controls {

// "Select directory", an "Select" button, folders only. On OK the owner asks
// GetFolderPath.
class CDirectoryPicker : public QFileDialog {
    Q_OBJECT
public:
    explicit CDirectoryPicker(QWidget* parent = nullptr);
    // The chosen folder ending with '/' (empty when nothing was chosen).
    std::string GetFolderPath() const;
    // The same rule on a path: a separator appended unless there is one.
    static std::string FolderWithSeparator(const QString& path);
};

// Opens several existing image files; the filters match names without case
// ("IMG_1.JPG" is a Jpeg).
class CImageFileDlg : public QFileDialog {
    Q_OBJECT
public:
    explicit CImageFileDlg(QWidget* parent = nullptr);

    // The filters in order: "Tutti i formati", "Jpeg", "Targa", "Tiff",
    // "Windows Bitmap", "Pcx", "Kodak PhotoCD", "Tutti i file".
    static QStringList Filters();
    // Whether a file name passes filter number index of Filters().
    static bool Matches(int index, const QString& fileName);
};

} // namespace tvx::controls
