/*
 * Fills a property grid with one combo row per host that answered, and sends a changed choice back
 * to its host. The constructor starts the requests off the user-interface thread; OnAsked stores
 * an answer and appends its row. An edit arrives in PropertyChanging, which refuses it and sends
 * the wanted value instead; OnSent writes the value once the host has it. A row knows its grabber
 * by the address of Grabber::value, so the elements of grabbers_ must stay where they are while
 * the grid lives.
 */
#include "station/GrabberPresets.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/RemoteCounterClient.h"
#include "station/WorkerCall.h"

#include <QLabel>

namespace tvx::station {

namespace {

struct Answer {
    bool ok = false;
    int value = 0;
};

} // namespace

// " a ; ;b" gives "a" and "b". For a text ending in ';' start reaches size(), which the loop still
// accepts: substr gives an empty host there, and it is dropped.
std::vector<std::string> SplitHostList(const std::string& text)
{
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        std::string host = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t a = host.find_first_not_of(" \t"), b = host.find_last_not_of(" \t");
        host = a == std::string::npos ? std::string() : host.substr(a, b - a + 1);
        if (!host.empty())
            hosts.push_back(host);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return hosts;
}

CGrabberPresets::CGrabberPresets(QWidget* parent) : QDialog(parent)
{
    setObjectName("167");
    setWindowTitle("Grabber Presets");
    resize(320, 220);
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QString::number(IDC_GRID));
    placeholder->setGeometry(10, 10, 300, 200);

    grid_ = controls::EPropCtrl::CreateAtDlgItem(this, IDC_GRID);
    grid_->ShowCommentPane(false);
    grid_->ListCtrl()->autoNameWidth = true;
    grid_->SetPropertyChangeListener(this);

    for (const std::string& host : SplitHostList(profile::GetText(profile::program::GrabberName)))
        grabbers_.push_back(Grabber{host});
    grid_->SetPropertyHost(this);

    // Every host at once; each row comes as its host answers.
    for (size_t i = 0; i < grabbers_.size(); ++i) {
        // The thread gets its own copy of the host name, so it never touches grabbers_, which
        // belongs to the user-interface thread.
        const std::string host = grabbers_[i].host;
        const int index = static_cast<int>(i);
        const bool started = RunOffUiThread<Answer>(
            this,
            [host] {
                Answer a;
                // The same variable carries the question out and brings the host's present value
                // back.
                a.value = -1;
                spooler::RemoteCounterClient client;
                a.ok = client.SendValue(&a.value, host);
                return a;
            },
            [this, index](Answer a) { OnAsked(index, a.ok, a.value); });
        if (started)
            ++outstanding_;
    }
}

CGrabberPresets::~CGrabberPresets()
{
    // The grid's rows point into grabbers_: they go first.
    delete grid_;
    grid_ = nullptr;
}

void CGrabberPresets::AddRow(controls::EPropList& list, Grabber& g)
{
    list.AddCombo(this, g.host, &g.value)->AddString("Normal")->AddString("Low Light")->AddString("High Light");
}

void CGrabberPresets::GetProperties(controls::EPropList& list)
{
    for (Grabber& g : grabbers_)
        if (g.answered)
            AddRow(list, g);
}

void CGrabberPresets::OnAsked(int index, bool reached, int value)
{
    --outstanding_;
    Grabber& g = grabbers_[static_cast<size_t>(index)];
    if (reached) {
        g.value = value;
        g.answered = true;
        // Appended without refilling the list, so a row being edited stays.
        controls::EPropListCtrl* list = grid_->ListCtrl();
        // Answers decide the order of the rows here, while GetProperties lists them in the order
        // of the hosts.
        AddRow(list->List(), g);
        list->AutoSizeNameColumn();
        list->RecalcRows();
        list->viewport()->update();
    }
    emit hostAnswered(index, reached);
}

CGrabberPresets::Grabber* CGrabberPresets::Find(const void* property)
{
    // Compares addresses, not values: two grabbers with the same preset are still told apart.
    for (Grabber& g : grabbers_)
        if (&g.value == property)
            return &g;
    return nullptr;
}

bool CGrabberPresets::PropertyChanging(const void* property, const void* newValue)
{
    if (!newValue)
        return true; // told after an applied edit
    Grabber* g = Find(property);
    // A second edit of a row is refused while its first is under way, so two answers for one host
    // cannot cross.
    if (!g || g->pending)
        return false;
    const int wanted = *static_cast<const int*>(newValue);
    const std::string host = g->host;
    int found = 0;
    for (size_t i = 0; i < grabbers_.size(); ++i)
        if (&grabbers_[i] == g)
            found = static_cast<int>(i);
    const bool started = RunOffUiThread<Answer>(
        this,
        [host, wanted] {
            Answer a;
            a.value = wanted;
            spooler::RemoteCounterClient client;
            a.ok = client.SendValue(&a.value, host);
            // SendValue gets the variable's address and may write a reply into it; OnSent must
            // store the choice that was sent.
            a.value = wanted;
            return a;
        },
        [this, found](Answer a) { OnSent(found, a.ok, a.value); });
    if (!started)
        return false;
    ++outstanding_;
    g->pending = true;
    grid_->ListCtrl()->viewport()->update();
    // The value changes when the grabber has it (OnSent).
    return false;
}

void CGrabberPresets::OnSent(int index, bool received, int value)
{
    --outstanding_;
    Grabber& g = grabbers_[static_cast<size_t>(index)];
    // Cleared on failure too, otherwise IsPropertyEnabled would keep the row disabled for good.
    g.pending = false;
    if (received)
        g.value = value;
    grid_->ListCtrl()->RecalcRows();
    grid_->ListCtrl()->viewport()->update();
    if (!received)
        ui::OperatorPrompt::Current().Ask("Il grabber " + g.host + " non ha ricevuto l'impostazione", "Grabber Presets",
                                          ui::PromptButtons::Ok, ui::PromptIcon::Warning);
    emit changeAnswered(index, received);
}

bool CGrabberPresets::IsPropertyEnabled(const void* property)
{
    const Grabber* g = Find(property);
    // An address that belongs to no grabber counts as disabled.
    return g && !g->pending;
}

} // namespace tvx::station
