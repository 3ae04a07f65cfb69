// The eleven exported calls of LKAPI.DLL and the state behind them.
#include "Library.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Watchdog.h"
#include "Wire.h"
#include "lkapi.h"

namespace lkapi {

namespace {

namespace wire = vlprinter::wire;

// The notifier ignores a status payload of another size, and LKGetStatus treats one that is
// neither empty nor this long as an I/O error.
constexpr size_t status_reply_size = 102;
constexpr uint32_t wm_user = 0x0400;
// Posted to the windows set through LKSetOption: 0x0401 for data and 0x0402 for status. Listeners
// compare against these numbers, so they are part of the interface.
constexpr uint32_t wm_data = wm_user + 1;
constexpr uint32_t wm_status = wm_user + 2;
// A caller waits this long for another thread's call on the same channel to
// finish (that call is bounded by the connect and request timeouts).
constexpr auto busy_wait = std::chrono::milliseconds(Connection::connect_timeout_ms + Connection::request_timeout_ms + 500);

// LKGetAvailableChannel writes this table out and LKOpenChannel accepts only the types in it, so a
// new row both advertises a channel and allows it to be opened.
const ChannelEntry channel_table[] = {
    { LK_CHANNEL_STATUS, LK_FLAG_STATUS, 0 },
    { LK_CHANNEL_DATA, LK_FLAG_READ | LK_FLAG_WRITE, 1 },
};
// LKGetAvailableChannel writes 8 bytes per entry (4 for type, 2 for flags, 2 for number). This
// size must stay equal to that, 16 for two entries, so ChannelEntry may not gain fields or padding
// unless the writer changes too.
constexpr int32_t channel_table_bytes = int32_t(sizeof channel_table);

using PostMessageFn = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

// The window platform's PostMessageA, found at run time: in the process's
// global scope, else in the window library when something loaded it. Null
// when no window platform is present; then nothing is posted.
PostMessageFn find_post_message()
{
    void* found = ::dlsym(RTLD_DEFAULT, "PostMessageA");
    if (!found) {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so a program
        // without windows never gets it loaded. The dlclose gives back just the reference taken
        // here.
        if (void* library = ::dlopen("libvlwindow.so", RTLD_NOW | RTLD_NOLOAD)) {
            found = ::dlsym(library, "PostMessageA");
            ::dlclose(library);
        }
    }
    return reinterpret_cast<PostMessageFn>(found);
}

// Sends the channel's handle as LPARAM, by which a window listening to several channels tells them
// apart. Window 0 means nobody listens.
void post(uint32_t window, uint32_t message, int32_t channel)
{
    if (window == 0)
        return;
    if (PostMessageFn post_message = find_post_message())
        post_message(reinterpret_cast<HWND>(uintptr_t(window)), message, 0, LPARAM(channel));
}

// Opens the connection when it is closed, looking the printer up again: a
// restarted printer may listen on other ports.
int32_t ensure_open(Connection& connection, const std::string& printer)
{
    if (connection.is_open())
        return LK_OK;
    auto address = find_printer(printer);
    if (!address)
        return LK_ERR_NO_PRINTER;
    return connection.open(*address);
}

// Connects on demand, so a connection closed after an earlier error is reopened by the next call.
// Callers use `reply` only when the result is LK_OK.
int32_t exchange(Connection& connection, const std::string& printer, uint8_t op, std::span<const uint8_t> payload,
    std::vector<uint8_t>& reply)
{
    int32_t result = ensure_open(connection, printer);
    if (result != LK_OK)
        return result;
    return connection.request(op, payload, reply);
}

// A status payload is either empty (no status yet) or a whole reply.
bool plausible_status(const std::vector<uint8_t>& payload)
{
    return payload.empty() || payload.size() == status_reply_size;
}

bool valid_name(const char* printer)
{
    // The order matters: null and empty are ruled out before strlen runs. Names up to 1023
    // characters pass.
    return printer && *printer && std::strlen(printer) < 1024;
}

} // namespace

Library& Library::instance()
{
    static Library library;
    return library;
}

Library::~Library()
{
    std::unique_lock lock(m_lock);
    m_channels.clear();
    stop_notifier(lock);
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

int32_t Library::initialize()
{
    std::lock_guard lock(m_lock);
    // Calls are counted, so each needs its own LKRelease. No thread starts here; that waits until
    // a window asks for notifications.
    ++m_init_count;
    return LK_OK;
}

int32_t Library::release()
{
    std::unique_lock lock(m_lock);
    if (m_init_count == 0)
        return LK_ERR_NOT_INITIALIZED;
    if (--m_init_count > 0)
        return LK_OK;
    // The last user is gone: nothing may keep running once the library can
    // be unloaded.
    for (auto& [handle, channel] : m_channels) {
        channel->closed = true;
        channel->connection.shut();
        channel->notifier_connection.shut();
    }
    m_channels.clear();
    stop_notifier(lock);
    Watchdog::instance().stop();
    return LK_OK;
}

bool Library::initialized()
{
    std::lock_guard lock(m_lock);
    return m_init_count > 0;
}

int32_t Library::add_channel(std::shared_ptr<Channel> channel)
{
    std::lock_guard lock(m_lock);
    // A full table gives 0, which LKOpenChannel hands on as its failure value. That is why 0 can't
    // be used as a handle.
    if (m_channels.size() >= max_channels)
        return 0;
    // Handles stay positive 31-bit numbers and are not reused while open.
    while (m_channels.count(m_next_handle) || m_next_handle <= 0)
        m_next_handle = m_next_handle <= 0 || m_next_handle == INT32_MAX ? 1 : m_next_handle + 1;
    channel->handle = m_next_handle++;
    m_channels[channel->handle] = channel;
    return channel->handle;
}

// Hands out a shared reference, so a channel closed by another thread stays alive until the calls
// using it return. Those calls must check `closed` themselves.
std::shared_ptr<Channel> Library::channel(int32_t handle)
{
    std::lock_guard lock(m_lock);
    auto found = m_channels.find(handle);
    return found == m_channels.end() ? nullptr : found->second;
}

bool Library::close_channel(int32_t handle)
{
    // Keeps the channel alive past the erase, so that shutting its connections happens without
    // m_lock and doesn't hold up calls on other channels.
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(m_lock);
        auto found = m_channels.find(handle);
        if (found == m_channels.end())
            return false;
        channel = found->second;
        m_channels.erase(found);
    }
    // Marked closed before the connections are shut: a call that was waiting for this channel then
    // returns LK_ERR_CANCELLED instead of reconnecting.
    channel->closed = true;
    channel->data_window = 0;
    channel->status_window = 0;
    channel->connection.shut();
    channel->notifier_connection.shut();
    return true;
}

void Library::start_notifier()
{
    std::lock_guard lock(m_lock);
    if (m_notifier.joinable() || m_init_count == 0)
        return;
    if (m_wake_fd < 0)
        m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0)
        return;
    m_stop_notifier = false;
    m_notifier = std::thread([this] { notifier_loop(); });
}

void Library::wake_notifier()
{
    uint64_t one = 1;
    if (m_wake_fd >= 0)
        [[maybe_unused]] ssize_t written = ::write(m_wake_fd, &one, sizeof one);
}

void Library::stop_notifier(std::unique_lock<std::mutex>& lock)
{
    if (!m_notifier.joinable())
        return;
    m_stop_notifier = true;
    wake_notifier();
    std::thread notifier = std::move(m_notifier);
    lock.unlock();
    notifier.join();
    lock.lock();
}

void Library::hurry_notifier()
{
    std::lock_guard lock(m_lock);
    m_hurry_notifier = true;
    wake_notifier();
}

void Library::notifier_loop()
{
    std::vector<std::shared_ptr<Channel>> watched, before;
    std::unique_lock lock(m_lock);
    while (!m_stop_notifier) {
        const bool hurry = std::exchange(m_hurry_notifier, false);
        watched.clear();
        for (auto& [handle, channel] : m_channels) {
            if (channel->data_window || channel->status_window)
                watched.push_back(channel);
        }
        lock.unlock();
        // A channel no longer watched gives up the question it has out.
        for (auto& channel : before) {
            if (channel->asking && std::find(watched.begin(), watched.end(), channel) == watched.end()) {
                channel->notifier_connection.close();
                channel->asking = false;
            }
        }
        notify_round(watched, hurry);
        before = watched;
        lock.lock();
    }
}

// What one notifier question brought: a changed status or a received data
// block is kept and the channel's window told. True when it posted a notice.
bool Library::take_answer(Channel& channel, uint8_t op, int32_t result, std::vector<uint8_t>& reply)
{
    if (result != LK_OK)
        return false;
    if (op == wire::op_status) {
        uint32_t window = channel.status_window;
        if (!window || reply.size() != status_reply_size || reply == channel.last_status)
            return false;
        channel.last_status = reply;
        if (!channel.closed)
            post(window, wm_status, channel.handle);
        return true;
    }
    uint32_t window = channel.data_window;
    if (!window || reply.empty())
        return false;
    {
        std::lock_guard lock(channel.inbox_lock);
        if (channel.inbox.size() >= max_inbox_blocks)
            channel.inbox.pop_front();
        channel.inbox.push_back(reply);
    }
    if (!channel.closed)
        post(window, wm_data, channel.handle);
    return true;
}

void Library::ask(Channel& channel, Clock::time_point now)
{
    uint8_t flags = (channel.status_window ? wire::wait_status : 0) | (channel.data_window ? wire::wait_data : 0);
    int32_t opened = ensure_open(channel.notifier_connection, channel.printer);
    if (opened != LK_OK) {
        channel.period_ms = notifier_slow_ms;
        channel.next_ask = now + std::chrono::milliseconds(notifier_slow_ms);
        return;
    }
    std::vector<uint8_t> reply;
    if (!channel.notifier_connection.can_hold_wait()) {
        // A printer that cannot hold a question is asked now and answers at
        // once.
        uint8_t op = channel.status_window ? wire::op_status : wire::op_receive;
        int32_t result = channel.notifier_connection.request(op, {}, reply);
        take_answers(channel, op, result, reply, now);
        return;
    }
    std::vector<uint8_t> question = { flags, uint8_t(notifier_wait_ms >> 8), uint8_t(notifier_wait_ms & 0xFF) };
    question.insert(question.end(), channel.seen_status.begin(), channel.seen_status.end());
    channel.notifier_connection.start(wire::op_wait, question, notifier_wait_ms + Connection::request_timeout_ms);
    channel.asking = true;
    channel.asked_flags = flags;
}

// Takes what a question brought (a wait's and a status question's answer
// are both a status) and the data block a data listener then asks for, and
// sets when the channel is asked next.
void Library::take_answers(Channel& channel, uint8_t op, int32_t result, std::vector<uint8_t>& reply,
    Clock::time_point now)
{
    // An answer that is no status is a failure here: asked again at once,
    // the printer would answer the same at once.
    bool failed = result != LK_OK || (op != wire::op_receive && !plausible_status(reply));
    if (op == wire::op_wait && !failed)
        channel.seen_status = reply;
    bool news = take_answer(channel, op == wire::op_wait ? wire::op_status : op, result, reply);
    if (!failed && op != wire::op_receive && channel.data_window && !channel.closed) {
        result = exchange(channel.notifier_connection, channel.printer, wire::op_receive, {}, reply);
        news |= take_answer(channel, wire::op_receive, result, reply);
        failed = result != LK_OK;
    }
    int pause_ms;
    if (news)
        pause_ms = notifier_quick_ms;
    else if (failed)
        pause_ms = notifier_slow_ms;
    else if (op == wire::op_wait)
        pause_ms = 0; // the printer waited: ask again at once
    else
        pause_ms = std::min(2 * std::max(channel.period_ms, notifier_quick_ms / 2), notifier_slow_ms);
    channel.period_ms = pause_ms;
    channel.next_ask = now + std::chrono::milliseconds(pause_ms);
}

void Library::notify_round(const std::vector<std::shared_ptr<Channel>>& channels, bool hurry)
{
    Clock::time_point now = Clock::now();
    for (const auto& channel : channels) {
        if (channel->closed)
            continue;
        uint8_t flags = (channel->status_window ? wire::wait_status : 0) | (channel->data_window ? wire::wait_data : 0);
        if (channel->asking && channel->asked_flags != flags) {
            // Listeners came or went: the wait out asks for the wrong things.
            channel->notifier_connection.close();
            channel->asking = false;
            channel->next_ask = now;
        }
        if (channel->forget_last_status.exchange(false)) {
            // A new listener hears the status the printer has now: told at
            // once when a wait already holds the status last reported, else
            // by the next answer, which is news.
            if (channel->asking && !channel->last_status.empty()) {
                post(channel->status_window, wm_status, channel->handle);
            } else if (!channel->asking) {
                channel->last_status.clear();
                channel->seen_status.clear();
            }
        }
        if (hurry && !channel->asking) {
            channel->next_ask = now;
            channel->period_ms = notifier_quick_ms;
        }
        if (!channel->asking && now >= channel->next_ask)
            ask(*channel, now);
    }

    // Sleep until an answer arrives, a question is due or the notifier is woken.
    std::vector<pollfd> fds { { m_wake_fd, POLLIN, 0 } };
    std::vector<Channel*> owners { nullptr };
    std::optional<Clock::time_point> due;
    for (const auto& channel : channels) {
        if (channel->closed)
            continue;
        Clock::time_point when = channel->next_ask;
        if (channel->asking) {
            when = channel->notifier_connection.started_deadline();
            int fd = channel->notifier_connection.started_fd();
            if (fd < 0)
                when = now;
            fds.push_back({ fd, POLLIN, 0 });
            owners.push_back(channel.get());
        }
        if (!due || when < *due)
            due = when;
    }
    int timeout_ms = -1;
    if (due) {
        // Rounded up, so that the notifier never wakes just before it is due.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        timeout_ms = int(std::clamp<int64_t>(left, 0, notifier_wait_ms + Connection::request_timeout_ms));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready > 0 && fds[0].revents) {
        uint64_t count;
        [[maybe_unused]] ssize_t got = ::read(m_wake_fd, &count, sizeof count);
    }
    now = Clock::now();
    std::vector<uint8_t> reply;
    for (size_t i = 1; i < fds.size(); ++i) {
        Channel& channel = *owners[i];
        bool answered = fds[i].revents || fds[i].fd < 0 || now >= channel.notifier_connection.started_deadline();
        if (!answered)
            continue;
        channel.asking = false;
        int32_t result = channel.notifier_connection.finish(reply);
        take_answers(channel, wire::op_wait, result, reply, now);
    }
}

} // namespace lkapi

using lkapi::Channel;
using lkapi::Library;

namespace {

// The channel behind a handle, or the result to return instead.
int32_t find_channel(int32_t handle, std::shared_ptr<Channel>& channel)
{
    // After the last LKRelease, old handles therefore report LK_ERR_NOT_INITIALIZED, not a bad
    // handle.
    if (!Library::instance().initialized())
        return LK_ERR_NOT_INITIALIZED;
    channel = Library::instance().channel(handle);
    return channel ? LK_OK : LK_ERR_BAD_HANDLE;
}

// Stores `needed` and reports whether a buffer of *size bytes holds it.
bool fits(const void* buffer, int32_t* size, int32_t needed)
{
    // `size` must not be null; callers check that first. A null buffer asks for the size only:
    // with 102 needed, both a null buffer and one of 50 bytes give false and leave 102 in *size.
    bool room = buffer && *size >= needed;
    *size = needed;
    return room;
}

} // namespace

VL_API int32_t LKInitialize()
{
    return Library::instance().initialize();
}

VL_API int32_t LKRelease()
{
    return Library::instance().release();
}

VL_API int32_t LKGetDeviceID(int32_t kind, const char* printer, char* buffer, int32_t* size)
{
    if (!Library::instance().initialized())
        return LK_ERR_NOT_INITIALIZED;
    if (!size || !lkapi::valid_name(printer) || *size < 0)
        return LK_ERR_BAD_ARGUMENT;
    // A connection for this call alone, as the caller has no channel here; it is opened by
    // exchange and ends with the function.
    lkapi::Connection connection;
    std::vector<uint8_t> reply;
    int32_t result = lkapi::exchange(connection, printer, lkapi::wire::op_device_id, {}, reply);
    if (result != LK_OK)
        return result;
    int32_t length = int32_t(reply.size());
    // One byte more than the text, for the terminating zero. For "MFG:A;" the size is 7 while the
    // returned length is 6.
    if (!fits(buffer, size, length + 1))
        return LK_ERR_MORE_DATA;
    std::memcpy(buffer, reply.data(), reply.size());
    buffer[length] = '\0';
    return length;
}

VL_API int32_t LKGetAvailableChannel(int32_t kind, const char* printer, void* buffer, int32_t* size)
{
    if (!Library::instance().initialized())
        return LK_ERR_NOT_INITIALIZED;
    if (!size || *size < 0)
        return LK_ERR_BAD_ARGUMENT;
    if (!lkapi::valid_name(printer))
        return LK_ERR_NO_PRINTER;
    auto address = lkapi::find_printer(printer);
    if (!address)
        return LK_ERR_NO_PRINTER;
    // A printer that answers in a way that cannot go on (a TLS handshake
    // that fails or never finishes) says so; everything else that keeps a
    // connection from being made is "nothing answers there".
    lkapi::Connection probe;
    if (int32_t opened = probe.open(*address); opened != LK_OK)
        return opened == LK_ERR_IO ? LK_ERR_IO : LK_ERR_UNREACHABLE;
    if (!fits(buffer, size, lkapi::channel_table_bytes))
        return LK_ERR_MORE_DATA;
    // Written field by field: the table's layout is little-endian whatever
    // the host.
    auto* out = static_cast<uint8_t*>(buffer);
    for (const ChannelEntry& entry : lkapi::channel_table) {
        for (int i = 0; i < 4; ++i)
            *out++ = uint8_t(entry.type >> (8 * i));
        *out++ = uint8_t(entry.flags);
        *out++ = uint8_t(entry.flags >> 8);
        *out++ = uint8_t(entry.number);
        *out++ = uint8_t(entry.number >> 8);
    }
    return int32_t(std::size(lkapi::channel_table));
}

VL_API int32_t LKOpenChannel(int32_t kind, const char* printer, uint32_t type)
{
    if (!Library::instance().initialized() || !lkapi::valid_name(printer))
        return 0;
    bool offered = std::any_of(std::begin(lkapi::channel_table), std::end(lkapi::channel_table),
        [type](const ChannelEntry& entry) { return entry.type == type; });
    if (!offered)
        return 0;
    auto channel = std::make_shared<Channel>();
    channel->printer = printer;
    channel->type = type;
    // Connects right away, so a printer that can't be reached gives no handle. Every failure in
    // this call is the same 0, without a reason.
    if (lkapi::ensure_open(channel->connection, channel->printer) != LK_OK)
        return 0;
    return Library::instance().add_channel(channel);
}

VL_API int32_t LKCloseChannel(int32_t handle)
{
    if (!Library::instance().initialized())
        return LK_ERR_NOT_INITIALIZED;
    return Library::instance().close_channel(handle) ? LK_OK : LK_ERR_BAD_HANDLE;
}

VL_API int32_t LKSetOption(int32_t handle, int32_t option, void* value)
{
    std::shared_ptr<Channel> channel;
    if (int32_t result = find_channel(handle, channel); result != LK_OK)
        return result;
    // Other options are accepted without effect, so callers that set them carry on.
    if (option != LK_OPTION_NOTIFY_DATA && option != LK_OPTION_NOTIFY_STATUS)
        return LK_OK;
    // `value` points to a window handle and isn't one itself. A null pointer or a zero handle
    // switches the notification off.
    uint32_t window = value ? uint32_t(reinterpret_cast<uintptr_t>(*static_cast<HWND*>(value))) : 0;
    if (option == LK_OPTION_NOTIFY_DATA) {
        channel->data_window = window;
    } else {
        // A new listener hears about the current status once.
        channel->forget_last_status = true;
        // Set after the flag above, so a round that finds the new window also finds the request to
        // forget the old status.
        channel->status_window = window;
    }
    // The thread starts with the first listener, and the hurry spares a later one the rest of a
    // long pause.
    if (window) {
        Library::instance().start_notifier();
        Library::instance().hurry_notifier();
    }
    return LK_OK;
}

VL_API int32_t LKReceiveCancel(int32_t handle)
{
    std::shared_ptr<Channel> channel;
    if (int32_t result = find_channel(handle, channel); result != LK_OK)
        return result;
    // Doesn't take channel->call: the receive to be cancelled holds that lock until it ends.
    // Status and send calls use the same connection, so the abort isn't limited to receives.
    channel->connection.abort();
    return LK_OK;
}

VL_API int32_t LKGetStatus(int32_t handle, void* buffer, int32_t* size)
{
    std::shared_ptr<Channel> channel;
    if (int32_t result = find_channel(handle, channel); result != LK_OK)
        return result;
    if (!size || *size < 0)
        return LK_ERR_BAD_ARGUMENT;
    std::unique_lock guard(channel->call, std::defer_lock);
    if (!guard.try_lock_for(lkapi::busy_wait))
        return LK_ERR_BUSY;
    // Checked after the lock is held, because the channel may have been closed during the wait.
    if (channel->closed)
        return LK_ERR_CANCELLED;
    // A probe always asks the printer; a call with a buffer hands out what
    // the probe got, or asks itself when there was no probe.
    if (!buffer || !channel->have_probed_status) {
        // Forgets the earlier reply first, so a failed query can't leave a stale status for the
        // next call.
        channel->have_probed_status = false;
        std::vector<uint8_t> reply;
        int32_t result = lkapi::exchange(channel->connection, channel->printer, lkapi::wire::op_status, {}, reply);
        if (result != LK_OK)
            return result;
        if (!lkapi::plausible_status(reply)) {
            // After a reply of the wrong size the stream can't be relied on, so it is dropped and
            // the next call connects afresh.
            channel->connection.close();
            return LK_ERR_IO;
        }
        if (reply.empty())
            return 0;
        channel->probed_status = std::move(reply);
        channel->have_probed_status = true;
    }
    int32_t length = int32_t(channel->probed_status.size());
    // A probe or a buffer that is too small ends here with the reply still kept, so the next call
    // with enough room gets exactly the status whose size was reported.
    if (!fits(buffer, size, length))
        return LK_ERR_MORE_DATA;
    std::memcpy(buffer, channel->probed_status.data(), size_t(length));
    channel->have_probed_status = false;
    return length;
}

VL_API int32_t LKReceive(int32_t handle, void* buffer, int32_t* size, int32_t reserved)
{
    std::shared_ptr<Channel> channel;
    if (int32_t result = find_channel(handle, channel); result != LK_OK)
        return result;
    if (!size || *size < 0)
        return LK_ERR_BAD_ARGUMENT;
    std::unique_lock guard(channel->call, std::defer_lock);
    if (!guard.try_lock_for(lkapi::busy_wait))
        return LK_ERR_BUSY;
    if (channel->closed)
        return LK_ERR_CANCELLED;
    bool empty;
    {
        std::lock_guard lock(channel->inbox_lock);
        // The inbox has a lock of its own because the notifier fills it without holding
        // channel->call. It is released again before the exchange, which may be slow.
        empty = channel->inbox.empty();
    }
    if (empty) {
        std::vector<uint8_t> reply;
        int32_t result = lkapi::exchange(channel->connection, channel->printer, lkapi::wire::op_receive, {}, reply);
        if (result != LK_OK)
            return result;
        if (reply.empty())
            return 0;
        std::lock_guard lock(channel->inbox_lock);
        // At the front, so this call hands out the block it fetched even if the notifier queued
        // another in the meantime.
        channel->inbox.push_front(std::move(reply));
    }
    std::lock_guard lock(channel->inbox_lock);
    if (channel->inbox.empty())
        return 0;
    std::vector<uint8_t>& block = channel->inbox.front();
    int32_t length = int32_t(block.size());
    // A block that doesn't fit stays at the front of the queue, so a retry with the reported size
    // gets the same data.
    if (!fits(buffer, size, length))
        return LK_ERR_MORE_DATA;
    std::memcpy(buffer, block.data(), block.size());
    channel->inbox.pop_front();
    return length;
}

VL_API int32_t LKSend(int32_t handle, const void* bytes, int32_t length)
{
    std::shared_ptr<Channel> channel;
    if (int32_t result = find_channel(handle, channel); result != LK_OK)
        return result;
    // The sign is tested before the cast; a negative length would turn into a huge size_t.
    if (!bytes || length <= 0 || size_t(length) > lkapi::wire::max_payload)
        return LK_ERR_BAD_ARGUMENT;
    std::unique_lock guard(channel->call, std::defer_lock);
    if (!guard.try_lock_for(lkapi::busy_wait))
        return LK_ERR_BUSY;
    if (channel->closed)
        return LK_ERR_CANCELLED;
    std::vector<uint8_t> reply;
    int32_t result = lkapi::exchange(channel->connection, channel->printer, lkapi::wire::op_command,
        { static_cast<const uint8_t*>(bytes), size_t(length) }, reply);
    if (result != LK_OK)
        return result;
    // A command may change the status or queue a data block.
    Library::instance().hurry_notifier();
    // A command is sent whole or not at all, so success returns the full length. The printer's
    // reply payload isn't passed on.
    return length;
}
