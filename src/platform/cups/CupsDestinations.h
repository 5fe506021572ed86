#pragma once
// The print queues installed on the scheduler, their state and the geometry
// of their default page.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx::cups {

enum class QueueState { Idle, Processing, Stopped };

struct QueueInfo {
    std::string name;
    QueueState state = QueueState::Idle;
    bool accepting = true;
    unsigned printerType = 0; // CUPS printer-type bits
    int queuedJobs = 0;       // jobs not yet finished
    std::vector<std::string> reasons; // printer-state-reasons ("none" when all is well)
    // Can take a job now: not stopped and accepting.
    bool Usable() const { return state != QueueState::Stopped && accepting; }
};

// The installed local queues (printers, not classes, not discovered or remote
// printers), in the scheduler's order (by name). Empty when the scheduler
// cannot be reached; error then says why.
std::vector<QueueInfo> ListLocalQueues(std::string* error = nullptr);

// One queue's state; none when it does not exist or cannot be asked.
std::optional<QueueInfo> QueryQueue(const std::string& queue);

// The default page of a queue: size and printable margins in hundredths of a
// millimetre, resolution in dots per inch.
struct PageGeometry {
    int widthHmm = 0;
    int lengthHmm = 0;
    int leftHmm = 0, rightHmm = 0, topHmm = 0, bottomHmm = 0;
    int xdpi = 0;
    int ydpi = 0;
    std::string mediaName; // the PWG name of the page size ("na_index-4x6_4x6in")
    int PrintableWidthHmm() const { return widthHmm - leftHmm - rightHmm; }
    int PrintableLengthHmm() const { return lengthHmm - topHmm - bottomHmm; }
};

// From the queue's default media (media-col-default, else media-default) and
// default resolution (300 dpi when the queue names none).
std::optional<PageGeometry> QueryPageGeometry(const std::string& queue);

} // namespace tvx::cups

namespace tvx::cups {

// A destination with its default options, as clients see it.
struct Destination {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
};
std::optional<Destination> GetDestination(const std::string& queue);
// The default destination of this user; none when there is no default.
std::optional<Destination> DefaultDestination();

} // namespace tvx::cups
