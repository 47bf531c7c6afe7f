// The simulated board: clock, faults, construction hooks, the interrupt
// thread and the control API that is not specific to one unit.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "board_impl.hpp"

namespace qrx {
namespace sim {

namespace {

using Cap = QRXChannelCapability;

constexpr uint32_t bit(Cap c) { return static_cast<uint32_t>(c); }

// Channel layout of the board:
//   0..11  flex channels: digital in/out, PWM generator, PWM capture, input
//          capture, encoder A (even) or B (odd), interrupt
//   12..21 digital in/out, PWM generator, interrupt
//   22..25 analog inputs (accumulators)
//   26, 27 I2C SDA and SCL
uint32_t default_capabilities(QRXChannelIndex channel) {
  if (channel < 12) {
    return bit(Cap::DigitalInput) | bit(Cap::DigitalOutput) | bit(Cap::PWMGeneratorOutput) |
           bit(Cap::PWMCaptureInput) | bit(Cap::InputCaptureInput) |
           bit(channel % 2 == 0 ? Cap::EncoderAInput : Cap::EncoderBInput) |
           bit(Cap::InterruptInput);
  }
  if (channel < 22) {
    return bit(Cap::DigitalInput) | bit(Cap::DigitalOutput) | bit(Cap::PWMGeneratorOutput) |
           bit(Cap::InterruptInput);
  }
  if (channel < 26) {
    return bit(Cap::AccumulatorInput);
  }
  // Reached for 26 and 27 when the constructor fills the table; an index above 27 would also come
  // out as SCL, so callers must stay below kChannelCount.
  return channel == 26 ? bit(Cap::I2C_SDA) : bit(Cap::I2C_SCL);
}

// One-shot requests for the next QRXPi, shared by the whole process under their own mutex. The
// last board is held weakly so that this record does not keep it alive.
struct ConstructionHooks {
  std::mutex mu;
  bool throw_next = false;
  std::string what;
  bool not_open_next = false;
  std::weak_ptr<Board> last;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// hooks work whatever the order of static construction elsewhere.
ConstructionHooks& hooks() {
  static ConstructionHooks h;
  return h;
}

}  // namespace

sQRXCANMessage can_frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
  sQRXCANMessage m;
  m.messageID = id;
  size_t n = 0;
  for (uint8_t b : bytes) {
    // The check comes before the store: eight bytes pass, and a ninth throws instead of writing
    // past the data array.
    if (n == 8) {
      throw std::invalid_argument("can_frame: more than 8 data bytes");
    }
    m.data[n++] = b;
  }
  m.dataSize = static_cast<uint8_t>(n);
  return m;
}

Board::Impl::Impl(bool open_, bool realtime_, uint8_t ahrs_rate_)
    : open(open_), realtime(realtime_), ahrs_rate(ahrs_rate_) {
  for (QRXChannelIndex c = 0; c < Board::kChannelCount; ++c) {
    caps[c] = default_capabilities(c);
  }
}

// Applies a forced outcome for one HAL call: false means no fault is set, true means the error
// code has been handed to set_error(), and a throwing fault leaves as std::runtime_error. The
// caller must hold mu, since the fault table is read and changed here without locking.
bool Board::Impl::take_fault(Call call, int32_t* errcode) {
  auto it = faults.find(call);
  if (it == faults.end()) {
    return false;
  }
  // Copied because the entry may be erased before its code or text is used.
  Fault f = it->second;
  // Counts the use before throwing, so a thrown fault is used up too. With times = 2 the first
  // call leaves 1 and the second reaches 0 and removes the entry; kAlways is never counted down.
  if (f.remaining != kAlways && --it->second.remaining <= 0) {
    faults.erase(it);
  }
  if (f.throws) {
    throw std::runtime_error(f.what);
  }
  set_error(errcode, f.code);
  return true;
}

// Moves the clock to the target one event at a time, choosing the earliest again on each round.
// Call it without holding mu: each round takes the lock itself and releases it before the
// responders run.
void Board::Impl::advance_to(uint64_t target_us) {
  for (;;) {
    std::vector<PendingResponse> pending;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Earliest due event at or before the target: a scheduled frame or a
      // periodic send. Scheduled frames go first at equal times.
      auto sched = scheduled.begin();
      bool have_sched = sched != scheduled.end() && sched->first.first <= target_us;
      auto per = periodic.end();
      for (auto it = periodic.begin(); it != periodic.end(); ++it) {
        // The strict comparison keeps the first entry in the container's order when two periodic
        // sends are due at the same time.
        if (it->second.next_due_us <= target_us &&
            (per == periodic.end() || it->second.next_due_us < per->second.next_due_us)) {
          per = it;
        }
      }
      bool have_per = per != periodic.end();
      if (have_per && have_sched && sched->first.first <= per->second.next_due_us) {
        have_per = false;
      }
      if (!have_sched && !have_per) {
        // The maximum keeps the clock from going back when another thread has already moved it
        // past this target.
        now_us = std::max(now_us, target_us);
        return;
      }
      if (have_per) {
        now_us = std::max(now_us, per->second.next_due_us);
        // The next due time is counted from the last due time, not from the clock, so periods do
        // not drift. With a 20 ms period due at 20000 us, advancing to 50000 sends at 20000 and
        // 40000 and leaves 60000 due.
        per->second.next_due_us += static_cast<uint64_t>(per->second.period_ms) * 1000u;
        sQRXCANMessage frame = per->second.message;
        transmit_locked(frame, per->second.period_ms, true, pending);
      } else {
        now_us = std::max(now_us, sched->first.first);
        // Copied first, because erasing the entry invalidates the iterator.
        sQRXCANMessage frame = sched->second;
        scheduled.erase(sched);
        // Whether the controller receives is decided when the frame falls due, not when it was
        // scheduled; a frame that arrives while it does not is discarded.
        if (receiving()) {
          deliver_locked(frame);
        }
      }
    }
    // Runs after the lock is released so that responders can use the control API. Whatever they
    // schedule up to the target is found by the next round.
    run_responses(pending);
  }
}

void Board::Impl::start_irq_thread_locked() {
  // At most one interrupt thread is started, and none once the board has been shut down. The
  // caller holds mu.
  if (irq_thread.joinable() || closed) {
    return;
  }
  // The thread keeps the state alive even if it outlives the board object.
  std::shared_ptr<Impl> self = shared_from_this();
  irq_thread = std::thread([self] { self->irq_loop(); });
  irq_thread_id = irq_thread.get_id();
}

void Board::Impl::irq_loop() {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    // The predicate guards against spurious wake-ups. Stop is tested before the queue is touched,
    // so no further handler starts once shutdown has begun.
    irq_cv.wait(lock, [this] { return irq_stop || !irq_queue.empty(); });
    if (irq_stop) {
      break;
    }
    InterruptEvent ev = irq_queue.front();
    irq_queue.pop_front();
    // Set before the lock is released: the event has already left the queue, so an empty queue
    // alone would not show that its handler is still running.
    irq_busy = true;
    irq_busy_handle = ev.handle;
    lock.unlock();
    // Called without the lock so that the handler can use the HAL. It must not throw, because an
    // exception leaving a thread function ends the process through std::terminate.
    ev.handler(ev.channel, ev.edge, ev.param, ev.timestamp);
    lock.lock();
    irq_busy = false;
    irq_busy_handle = 0;
    irq_idle_cv.notify_all();
  }
  irq_busy = false;
  // Wakes waiters a last time on the way out, so that none goes on waiting for a handler that has
  // ended.
  irq_idle_cv.notify_all();
}

// Stops the interrupt thread and waits for a handler in progress. The join happens outside the
// lock because the loop needs mu again to finish its round and see the stop flag.
void Board::Impl::shutdown() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
    irq_stop = true;
    irq_queue.clear();
    // Moving the thread out under the lock leaves irq_thread empty, so a second shutdown, from
    // ~Board() after ~QRXPi(), has nothing left to join.
    t = std::move(irq_thread);
  }
  irq_cv.notify_all();
  if (t.joinable()) {
    // A thread cannot join itself: std::thread::join would report a deadlock by throwing. The
    // detached loop still ends, as the stop flag is set and it holds its own reference to the
    // state.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the board was destroyed from its own interrupt handler
    } else {
      t.join();
    }
  }
}

// ---------------------------------------------------------------- Board

Board::Board(bool open, bool realtime, uint8_t ahrs_update_rate_hz)
    : impl_(std::make_shared<Impl>(open, realtime, ahrs_update_rate_hz)) {}

Board::~Board() { impl_->shutdown(); }

void Board::shutdown() { impl_->shutdown(); }

bool Board::realtime() const { return impl_->realtime; }
uint8_t Board::requested_ahrs_update_rate() const { return impl_->ahrs_rate; }
bool Board::closed() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->closed;
}

microseconds Board::now() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return microseconds(impl_->now_us);
}

void Board::advance(microseconds delta) {
  // Without this check a negative delta would turn into a huge unsigned wait.
  if (delta.count() < 0) {
    throw std::invalid_argument("Board::advance: the clock only moves forward");
  }
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The target is fixed under the lock, which is then released because advance_to() locks for
    // itself.
    target = impl_->reserve_wait_locked(static_cast<uint64_t>(delta.count()));
  }
  impl_->advance_to(target);
}

void Board::set_wall_time_delays(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->wall_time_delays = on;
}

bool Board::wall_time_delays() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->wall_time_delays;
}

void Board::fail_next(Call call, int code, int times) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A count of 0 or below kAlways removes the fault set for this call. Each call has a single
  // entry, so a later fail_next() or throw_next() replaces the earlier one.
  if (times == 0 || times < kAlways) {
    impl_->faults.erase(call);
    return;
  }
  impl_->faults[call] = Impl::Fault{code, times, false, {}};
}

void Board::throw_next(Call call, const std::string& what, int times) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (times == 0 || times < kAlways) {
    impl_->faults.erase(call);
    return;
  }
  impl_->faults[call] = Impl::Fault{0, times, true, what};
}

void Board::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
}

// ---------------------------------------------------------------- hooks

std::shared_ptr<Board> board_of(QRXPi& pi) { return pi.board_; }

void throw_on_next_construction(const std::string& what) {
  std::lock_guard<std::mutex> lock(hooks().mu);
  hooks().throw_next = true;
  hooks().what = what;
}

void not_open_on_next_construction() {
  std::lock_guard<std::mutex> lock(hooks().mu);
  hooks().not_open_next = true;
}

std::shared_ptr<Board> last_constructed_board() {
  std::lock_guard<std::mutex> lock(hooks().mu);
  // Returns an owning pointer, or null when no board was recorded or the last one is gone.
  return hooks().last.lock();
}

}  // namespace sim
}  // namespace qrx

// ---------------------------------------------------------------- QRXPi

std::shared_ptr<qrx::sim::Board> qrx::sim::Board::create(bool realtime, uint8_t rate) {
  auto& h = qrx::sim::hooks();
  bool open = true;
  {
    std::lock_guard<std::mutex> lock(h.mu);
    // The throw hook is tested first and cleared before throwing, so it hits one construction
    // only. A not-open request made alongside it stays set for the construction after that.
    if (h.throw_next) {
      h.throw_next = false;
      throw std::runtime_error(h.what);
    }
    if (h.not_open_next) {
      h.not_open_next = false;
      open = false;
    }
  }
  // Uses new because the constructor is private and std::make_shared could not reach it.
  return std::shared_ptr<qrx::sim::Board>(new qrx::sim::Board(open, realtime, rate));
}

QRXPi::QRXPi(bool realtime, uint8_t ahrs_update_rate_hz)
    : board_(qrx::sim::Board::create(realtime, ahrs_update_rate_hz)),
      can(board_.get()),
      time(board_.get()),
      ahrs(board_.get()),
      io_(board_.get()) {
  // Recorded only once all units exist; a construction that throws leaves the previous board as
  // the last one.
  std::lock_guard<std::mutex> lock(qrx::sim::hooks().mu);
  qrx::sim::hooks().last = board_;
}

// The interrupt thread belongs to the board object: it ends with it, even
// when tests keep the simulated board for inspection.
QRXPi::~QRXPi() { board_->shutdown(); }

bool QRXPi::IsOpen() {
  auto& impl = *board_->impl_;
  std::lock_guard<std::mutex> lock(impl.mu);
  // Any forced error code reads as not open, while a forced throw passes through to the caller.
  if (impl.take_fault(qrx::sim::Call::IsOpen, nullptr)) {
    return false;
  }
  return impl.open;
}

void QRXTime::DelayMilliseconds(uint32_t milliseconds) {
  auto& impl = *board_->impl_;
  uint64_t target;
  bool wall_time;
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    // Reserved before any sleep, and widened first because from 4,294,968 ms on the product no
    // longer fits 32 bits.
    target = impl.reserve_wait_locked(static_cast<uint64_t>(milliseconds) * 1000u);
    // Read under the lock so that the sleep below needs none, and other threads can use the board
    // during the wait.
    wall_time = impl.wall_time_delays;
  }
  if (wall_time) {
    // The whole length on the host's clock; what falls due on the board's clock meanwhile
    // is delivered when the wait ends, before the caller looks again.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  impl.advance_to(target);
  // Give other threads (the interrupt thread, a reader) a chance to run, as a real wait would.
  std::this_thread::yield();
}
