/*
 * Keeps this instance in step with the others that share its database, all on the io_context's
 * thread. Watch waits for the feed's socket to become readable and passes each batch to Deliver,
 * which relays results through the game to the players. When the connection is lost,
 * ScheduleReconnect retries every second and delivers what the feed replays. Separately,
 * ScheduleShare reports this instance's online count every two seconds and stores the figure that
 * comes back. Stop sets stopped_ before cancelling, so handlers already queued return without
 * rescheduling.
 */
#include "instance_link.h"

#include "log.h"

namespace {

int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Often enough that the count a login shows is a few seconds old at most; a stopped
// instance is left out of the sum once it has not refreshed its row for six seconds.
constexpr std::chrono::seconds kShareEvery{2};
constexpr std::chrono::seconds kReconnectEvery{1};

}  // namespace

InstanceLink::InstanceLink(asio::io_context& io, WheelServer& server, WheelGame& game, PlayerStore& store,
                           ResultFeed& feed)
    : server_(server), game_(game), store_(store), feed_(feed), io_(io), reconnect_(io), share_(io) {
  if (feed_.Healthy()) {
    Watch();
  } else {
    ScheduleReconnect();
  }
  ScheduleShare();
}

InstanceLink::~InstanceLink() {
  Forget();
}

void InstanceLink::Forget() {
  if (watched_) {
    asio::error_code ignored;
    watched_->cancel(ignored);
    // The connection's socket is libpq's to close.
    watched_->release();
    watched_.reset();
  }
}

void InstanceLink::Watch() {
  const int fd = feed_.Socket();
  if (fd < 0) {
    Forget();
    ScheduleReconnect();
    return;
  }
  // A reconnect may give the feed a new socket number, so the descriptor is rebuilt whenever the
  // fd differs. Forget releases the old descriptor rather than closing it.
  if (!watched_ || watched_->native_handle() != fd) {
    Forget();
    watched_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
  }
  watched_->async_wait(asio::posix::descriptor_base::wait_read, [this](const asio::error_code& ec) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (!ec) Deliver(feed_.Take());
    if (stopped_) return;
    // A wait error other than cancellation, or a feed that turned unhealthy during Take, is
    // handled as a lost connection.
    if (ec || !feed_.Healthy()) {
      LogLine("the results of other instances are not heard: the database connection was lost; reconnecting");
      Forget();
      ScheduleReconnect();
      return;
    }
    // Each wait is armed again only after its batch has been delivered, so batches are handled one
    // at a time in order.
    Watch();
  });
}

void InstanceLink::Deliver(const std::vector<SharedResult>& results) {
  const Clock::time_point now = Clock::now();
  for (const SharedResult& r : results) server_.SendAll(game_.Relay(r, now), now);
}

void InstanceLink::ScheduleReconnect() {
  reconnect_.expires_after(kReconnectEvery);
  reconnect_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    ++reconnects_;
    try {
      // What was committed while the channel was away comes from the ledger.
      Deliver(feed_.Reconnect());
    } catch (const StoreError& e) {
      // reconnects_ counts every attempt, so errors are logged on the first attempt and then on
      // every sixtieth, about once a minute at one-second spacing.
      if (reconnects_ == 1 || reconnects_ % 60 == 0)
        LogLine(std::string("the database is not reachable for the other instances' results: ") + e.what());
    }
    // A failed Reconnect leaves the feed unhealthy, so the loop keeps rescheduling until it
    // succeeds or Stop cancels the timer.
    if (feed_.Healthy()) {
      LogLine("listening to the other instances' results again");
      Watch();
    } else {
      ScheduleReconnect();
    }
  });
}

void InstanceLink::ScheduleShare() {
  share_.expires_after(kShareEvery);
  share_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    try {
      // The value ShareOnline returns becomes the game's online-elsewhere figure; on a StoreError
      // the setter is skipped.
      game_.SetOnlineElsewhere(store_.ShareOnline(static_cast<int64_t>(game_.OnlineCount()), WallMillis()));
    } catch (const StoreError& e) {
      // Only the first failure is logged; shareFailures_ keeps counting after that but is not read
      // in this file.
      if (shareFailures_++ == 0)
        LogLine(std::string("the online count could not be shared: ") + e.what() +
                " (later failures are only counted)");
    }
    ScheduleShare();
  });
}

void InstanceLink::Stop() {
  stopped_ = true;
  Forget();
  reconnect_.cancel();
  share_.cancel();
}
