/*
 * Sets up two Qt file dialogs, one for picking a folder and one for picking several image files.
 * The folder dialog hands its first selected path through FolderWithSeparator, so callers can
 * append a file name directly. The image dialog builds its name filters from one table, which
 * Matches also uses to test a name without opening a dialog.
 */
#include "controls/FileDialogs.h"

#include <QDir>
#include <QRegularExpression>

namespace tvx::controls {

CDirectoryPicker::CDirectoryPicker(QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle("Select directory");
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setLabelText(QFileDialog::Accept, "Select");
}

std::string CDirectoryPicker::FolderWithSeparator(const QString& path)
{
    if (path.isEmpty())
        return {};
    // cleanPath drops a trailing separator except on a root, so the check below adds exactly one:
    // "/a/b" and "/a/b/" both give "/a/b/", and "/" stays "/".
    QString p = QDir::cleanPath(path);
    if (!p.endsWith('/'))
        p += '/';
    return p.toStdString();
}

std::string CDirectoryPicker::GetFolderPath() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? std::string() : FolderWithSeparator(files.front());
}

namespace {
struct FilterEntry {
    const char* name;
    const char* patterns;
};
// The position in this table is the index Matches takes and the order of Filters(), so moving an
// entry renumbers the filters for callers.
constexpr FilterEntry kFilters[] = {
    {"Tutti i formati", "*.jpg *.tga *.tif *.bmp *.pcx *.pcd"},
    {"Jpeg", "*.jpg"},
    {"Targa", "*.tga"},
    {"Tiff", "*.tif"},
    {"Windows Bitmap", "*.bmp"},
    {"Pcx", "*.pcx"},
    {"Kodak PhotoCD", "*.pcd"},
    {"Tutti i file", "*"},
};
} // namespace

CImageFileDlg::CImageFileDlg(QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    setOption(QFileDialog::ReadOnly, true);
    setNameFilters(Filters());
    // Without QDir::CaseSensitive the dialog's model compares names without case.
    setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
}

QStringList CImageFileDlg::Filters()
{
    QStringList list;
    for (const FilterEntry& f : kFilters)
        list << QString("%1 (%2)").arg(f.name, f.patterns);
    return list;
}

bool CImageFileDlg::Matches(int index, const QString& fileName)
{
    if (index < 0 || index >= static_cast<int>(std::size(kFilters)))
        return false;
    const QStringList patterns = QString(kFilters[index].patterns).split(' ', Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        // The converted wildcard is anchored to the whole name: with "*.jpg", "IMG_1.JPG" passes
        // and "IMG_1.jpg.txt" does not.
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

} // namespace tvx::controls
