#pragma once
// "Grabber Presets": one choice row ("Normal", "Low Light", "High Light")
// per grabber host of "Grabber Name" that answers, on a property grid. The
// hosts are asked at once, each on its own thread with the film counter's
// time-out, and each row appears as its host answers. A choice is sent off
// the user-interface thread; the row is shown disabled until the host
// answered, and takes the new value only when the host received it (else it
// keeps the old one and the operator is told).

#include "controls/PropCtrl.h"

#include <QDialog>

#include <deque>
#include <string>
#include <vector>

namespace tvx::station {

// The hosts of "Grabber Name": split at ';', blanks trimmed, empty ones left out.
std::vector<std::string> SplitHostList(const std::string& text);

class CGrabberPresets : public QDialog, public controls::IPropertyHost, public controls::IPropertyChangeListener {
    Q_OBJECT
public:
    static constexpr int IDC_GRID = 1358;

    explicit CGrabberPresets(QWidget* parent = nullptr);
    ~CGrabberPresets() override;

    controls::EPropCtrl* Grid() const { return grid_; }
    int HostCount() const { return static_cast<int>(grabbers_.size()); }
    // Asks and changes not answered yet.
    int Outstanding() const { return outstanding_; }
    bool IsPending(int index) const { return grabbers_.at(static_cast<size_t>(index)).pending; }
    int PresetOf(int index) const { return grabbers_.at(static_cast<size_t>(index)).value; }

    void GetProperties(controls::EPropList& list) override;
    bool PropertyChanging(const void* property, const void* newValue) override;
    bool IsPropertyEnabled(const void* property) override;
    void PropertiesChanged() override {}
    std::string GetEmptyText() override { return "NO PROPERTIES"; }

signals:
    void hostAnswered(int index, bool reached);
    void changeAnswered(int index, bool received);

private:
    struct Grabber {
        std::string host;
        int value = -1;
        bool answered = false;
        bool pending = false;
    };
    void AddRow(controls::EPropList& list, Grabber& g);
    void OnAsked(int index, bool reached, int value);
    void OnSent(int index, bool received, int value);
    Grabber* Find(const void* property);

    controls::EPropCtrl* grid_ = nullptr;
    std::deque<Grabber> grabbers_; // rows hold the values' addresses
    int outstanding_ = 0;
};

} // namespace tvx::station
