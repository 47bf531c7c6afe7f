// CAN controller of the simulated board.
#include <algorithm>
#include <cstring>

#include "board_impl.hpp"

using qrx::sim::Board;
using qrx::sim::Call;
using Impl = qrx::sim::Board::Impl;

// Stores at most eight payload bytes and sets dataSize to the number really copied. Bytes of
// `data` beyond that count keep their earlier contents, so readers must go by dataSize.
void sQRXCANMessage::setData(const uint8_t* bytes, uint8_t length) {
  // A null source makes the frame empty whatever `length` says; `data` itself is not wiped.
  if (bytes == nullptr) {
    dataSize = 0;
    return;
  }
  // The cap keeps the memcpy inside the eight-byte payload: a length of 12 copies 8 bytes and
  // reports 8. The template argument is spelled out because the literal 8 is an int.
  uint8_t n = std::min<uint8_t>(length, 8);
  std::memcpy(data, bytes, n);
  dataSize = n;
}

namespace {

// Bit 31 selects the frame format and is not part of the identifier. 0x800007FF passes as the
// highest standard id and 0x80000800 fails; without the bit, 0x1FFFFFFF passes and 0x20000000
// fails.
bool valid_id(uint32_t id) {
  if ((id & 0x80000000u) != 0) {
    return (id & 0x7FFFFFFFu) <= 0x7FFu;  // standard frame: 11 bits
  }
  return id <= 0x1FFFFFFFu;  // extended frame: 29 bits
}

// Copies the whole data array, not just dataSize bytes, and takes the board time as the receive
// time.
sQRXTimestampedCANMessage stamped(const sQRXCANMessage& m, uint64_t now_us) {
  sQRXTimestampedCANMessage t;
  t.messageID = m.messageID;
  std::memcpy(t.data, m.data, sizeof t.data);
  t.dataSize = m.dataSize;
  t.timestampUS = now_us;
  return t;
}

}  // namespace

namespace qrx {
namespace sim {

// Requires `mu`. The frame is stamped once, so all matching streams record the same receive time.
void Board::Impl::deliver_locked(const sQRXCANMessage& frame) {
  sQRXTimestampedCANMessage rx = stamped(frame, now_us);
  for (auto& [handle, s] : streams) {
    (void)handle;
    // Only bits set in the mask are compared. With id 0x120 and mask 0x7F0, frame 0x125 reduces to
    // 0x120 and matches, while 0x130 does not; a mask of 0 accepts every frame. Bit 31 counts too
    // if the mask includes it.
    if ((rx.messageID & s.mask) != (s.id & s.mask)) {
      continue;
    }
    // A full queue keeps its oldest frames and counts the new one as dropped, so a slow reader
    // loses the latest traffic.
    if (s.queue.size() < s.capacity) {
      s.queue.push_back(rx);
    } else {
      ++s.dropped;
    }
    // The blackboard is updated even when the queue was full. It holds one entry per message id,
    // and a newer frame replaces the old one and makes it unread again.
    if (s.blackboard) {
      s.entries[rx.messageID] = BlackboardEntry{rx, false};
    }
  }
}

// Requires `mu`. It only gathers the matching responders in `pending`; the caller must pass that
// list to run_responses once the lock is released.
void Board::Impl::transmit_locked(const sQRXCANMessage& frame, int32_t period_ms, bool repeat,
                                  std::vector<PendingResponse>& pending) {
  // Loopback hands the frame to the board's own streams only: it is not logged as sent and
  // triggers no responder.
  if (mode == QRX_CAN_MODE_LOOPBACK) {
    deliver_locked(frame);
    return;
  }
  if (mode != QRX_CAN_MODE_NORMAL) {
    return;  // a periodic send while the controller is off the bus
  }
  sent.push_back(SentFrame{microseconds(now_us), frame, period_ms, repeat});
  // The log is a sliding window: adding entry 100001 discards the oldest one.
  if (sent.size() > kMaxSentLog) {
    sent.pop_front();
  }
  for (const auto& r : responders) {
    if ((frame.messageID & r.mask) == (r.match_id & r.mask)) {
      // The entry shares ownership of the callback and copies the frame, so it stays usable if the
      // responder is removed before it runs.
      pending.push_back(PendingResponse{r.fn, r.delay_us, frame});
    }
  }
}

// Must be called without `mu`, since the lock is taken here once for each responder's replies.
// Responders run in the order in which they were collected.
void Board::Impl::run_responses(std::vector<PendingResponse>& pending) {
  for (auto& p : pending) {
    // No lock is held here, so a responder may itself call board functions that take `mu`.
    std::vector<sQRXCANMessage> replies = (*p.fn)(p.sent);
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& reply : replies) {
      if (p.delay_us == 0) {
        // The mode is checked again because it may have changed while the responder ran; an
        // immediate reply is lost if the controller is no longer receiving.
        if (receiving()) {
          deliver_locked(reply);
        }
      } else {
        // The delay counts from the board time after the responder has returned. The sequence
        // number orders replies with equal due times by insertion: two replies due at 5000 keep
        // their order.
        scheduled.emplace(std::make_pair(now_us + p.delay_us, next_seq++), reply);
      }
    }
  }
}

// ---------------------------------------------------------------- control API

QRXCANMode Board::can_mode() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->mode;
}

int Board::rx_fifo_flushes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rx_flushes;
}

int Board::tx_fifo_flushes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->tx_flushes;
}

// The frame is discarded silently unless the mode is normal or listen-only; in loopback mode,
// outside traffic does not reach the streams.
void Board::inject(const sQRXCANMessage& frame) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->receiving()) {
    impl_->deliver_locked(frame);
  }
}

void Board::inject(uint32_t id, std::initializer_list<uint8_t> bytes) { inject(can_frame(id, bytes)); }

void Board::inject_after(microseconds delay, const sQRXCANMessage& frame) {
  // This branch has to come before the lock, because inject() takes the same non-recursive mutex.
  if (delay.count() <= 0) {
    inject(frame);
    return;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scheduled.emplace(
      std::make_pair(impl_->now_us + static_cast<uint64_t>(delay.count()), impl_->next_seq++),
      frame);
}

int Board::add_responder(uint32_t id, uint32_t mask, microseconds delay, Responder responder) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int rid = impl_->next_responder_id++;
  // A negative delay becomes 0, which makes run_responses deliver the reply at once.
  uint64_t d = delay.count() > 0 ? static_cast<uint64_t>(delay.count()) : 0;
  impl_->responders.push_back(
      Impl::ResponderEntry{rid, id, mask, d, std::make_shared<Responder>(std::move(responder))});
  return rid;
}

int Board::add_responder(uint32_t id, uint32_t mask, microseconds delay,
                         const sQRXCANMessage& reply) {
  // The reply is captured by value, so the caller's frame need not outlive this call.
  return add_responder(id, mask, delay, [reply](const sQRXCANMessage&) {
    return std::vector<sQRXCANMessage>{reply};
  });
}

// An unknown id removes nothing. A response already collected by a send still runs, because it
// holds its own reference to the callback.
void Board::remove_responder(int responder_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto& r = impl_->responders;
  r.erase(std::remove_if(r.begin(), r.end(),
                         [responder_id](const Impl::ResponderEntry& e) { return e.id == responder_id; }),
          r.end());
}

std::vector<SentFrame> Board::sent_frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->sent.begin(), impl_->sent.end()};
}

std::vector<SentFrame> Board::sent_frames(uint32_t id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<SentFrame> out;
  for (const auto& f : impl_->sent) {
    // The full id is compared, format bit included: a standard frame sent as 0x80000123 is not
    // found by asking for 0x123.
    if (f.message.messageID == id) {
      out.push_back(f);
    }
  }
  return out;
}

void Board::clear_sent_frames() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->sent.clear();
}

std::vector<PeriodicSend> Board::periodic_sends() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<PeriodicSend> out;
  for (const auto& [id, p] : impl_->periodic) {
    (void)id;
    out.push_back(PeriodicSend{p.message, p.period_ms, microseconds(p.next_due_us)});
  }
  return out;
}

std::vector<ReceiveStreamInfo> Board::receive_streams() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<ReceiveStreamInfo> out;
  for (const auto& [handle, s] : impl_->streams) {
    out.push_back(ReceiveStreamInfo{handle, s.id, s.mask, s.capacity, s.queue.size(), s.dropped,
                                    s.blackboard});
  }
  return out;
}

}  // namespace sim
}  // namespace qrx

// ---------------------------------------------------------------- QRXCAN

bool QRXCAN::OpenReceiveStream(QRXCANReceiveStreamHandle& handle, uint32_t messageID,
                               uint32_t messageMask, uint32_t maxMessages, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  // The board state and any armed fault are checked before the arguments, so a forced error wins
  // over a parameter error.
  if (!b.enter(Call::OpenReceiveStream, errcode)) {
    return false;
  }
  // Capacities from 1 to 1024 are accepted.
  if (maxMessages == 0 || maxMessages > Impl::kMaxStreamCapacity) {
    Impl::set_error(errcode, QRXERR_INVALID_PARAMETER);
    return false;
  }
  if (b.streams.size() >= Impl::kMaxStreams) {
    Impl::set_error(errcode, QRXERR_CAN_NO_FREE_STREAM);
    return false;
  }
  // Handles come from a counter rather than from the lowest free number. The caller's `handle` is
  // written only on success.
  uint32_t h = b.next_stream_handle++;
  Impl::Stream s;
  s.id = messageID;
  s.mask = messageMask;
  s.capacity = maxMessages;
  b.streams.emplace(h, std::move(s));
  handle = h;
  return true;
}

bool QRXCAN::EnableReceiveStreamBlackboard(QRXCANReceiveStreamHandle handle, bool enable,
                                           int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::EnableReceiveStreamBlackboard, errcode)) {
    return false;
  }
  auto it = b.streams.find(handle);
  if (it == b.streams.end()) {
    Impl::set_error(errcode, QRXERR_CAN_INVALID_STREAM);
    return false;
  }
  // Enabling does not fill the blackboard from frames already queued; entries appear with the next
  // matching frame. Disabling clears them, so a later enable starts empty.
  it->second.blackboard = enable;
  if (!enable) {
    it->second.entries.clear();
  }
  return true;
}

bool QRXCAN::GetBlackboardEntry(QRXCANReceiveStreamHandle handle, uint32_t messageID,
                                sQRXTimestampedCANMessage& message, uint64_t& timestampUS,
                                bool& alreadyRetrieved, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::GetBlackboardEntry, errcode)) {
    return false;
  }
  auto it = b.streams.find(handle);
  if (it == b.streams.end()) {
    Impl::set_error(errcode, QRXERR_CAN_INVALID_STREAM);
    return false;
  }
  if (!it->second.blackboard) {
    Impl::set_error(errcode, QRXERR_CAN_BLACKBOARD_DISABLED);
    return false;
  }
  auto e = it->second.entries.find(messageID);
  if (e == it->second.entries.end()) {
    Impl::set_error(errcode, QRXERR_CAN_NO_BLACKBOARD_ENTRY);
    return false;
  }
  message = e->second.message;
  timestampUS = e->second.message.timestampUS;
  // The flag is reported before it is set: the first read of an entry yields false and later reads
  // yield true, until a new frame with that id arrives. The entry itself stays in place.
  alreadyRetrieved = e->second.retrieved;
  e->second.retrieved = true;
  return true;
}

bool QRXCAN::ReadReceiveStream(QRXCANReceiveStreamHandle handle,
                               sQRXTimestampedCANMessage* messages, uint32_t maxMessages,
                               uint32_t& count, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::ReadReceiveStream, errcode)) {
    return false;
  }
  auto it = b.streams.find(handle);
  if (it == b.streams.end()) {
    Impl::set_error(errcode, QRXERR_CAN_INVALID_STREAM);
    return false;
  }
  // A null buffer is accepted when no messages are requested; the call then succeeds with a count
  // of 0.
  if (messages == nullptr && maxMessages > 0) {
    Impl::set_error(errcode, QRXERR_NULL_POINTER);
    return false;
  }
  auto& q = it->second.queue;
  uint32_t n = 0;
  // Frames leave the queue oldest first and the rest stay. With five queued and room for three,
  // count becomes 3 and two remain; an empty queue is a success with count 0.
  while (n < maxMessages && !q.empty()) {
    messages[n++] = q.front();
    q.pop_front();
  }
  count = n;
  return true;
}

bool QRXCAN::FlushRxFIFO(int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::FlushRxFIFO, errcode)) {
    return false;
  }
  // Received frames reach the streams at once, so the controller's FIFO holds nothing to drop.
  ++b.rx_flushes;
  return true;
}

bool QRXCAN::FlushTxFIFO(int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::FlushTxFIFO, errcode)) {
    return false;
  }
  // One-shot frames go on the bus at once; periodic registrations are not FIFO content.
  ++b.tx_flushes;
  return true;
}

bool QRXCAN::SetMode(QRXCANMode mode, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::SetMode, errcode)) {
    return false;
  }
  if (static_cast<int>(mode) > static_cast<int>(QRX_CAN_MODE_LOOPBACK)) {
    Impl::set_error(errcode, QRXERR_INVALID_PARAMETER);
    return false;
  }
  // Streams, queued frames and periodic registrations survive a mode change; transmit_locked
  // decides by the current mode what happens to a frame.
  b.mode = mode;
  return true;
}

bool QRXCAN::SendMessage(sQRXCANMessage& message, int32_t periodMs, int32_t* errcode) {
  Impl& b = *board_->impl_;
  // Filled under the lock and consumed after it is released, which is why it is declared outside
  // the inner block.
  std::vector<Impl::PendingResponse> pending;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    if (!b.enter(Call::SendMessage, errcode)) {
      return false;
    }
    if (b.mode != QRX_CAN_MODE_NORMAL && b.mode != QRX_CAN_MODE_LOOPBACK) {
      Impl::set_error(errcode, QRXERR_CAN_MODE);
      return false;
    }
    if (!valid_id(message.messageID)) {
      Impl::set_error(errcode, QRXERR_CAN_INVALID_ID);
      return false;
    }
    if (message.dataSize > 8) {
      Impl::set_error(errcode, QRXERR_CAN_INVALID_LENGTH);
      return false;
    }
    if (periodMs < 0) {
      Impl::set_error(errcode, QRXERR_INVALID_PARAMETER);
      return false;
    }
    auto it = b.periodic.find(message.messageID);
    if (periodMs > 0) {
      // The limit applies to new ids only, so an id already registered can be updated while all 32
      // slots are taken.
      if (it == b.periodic.end() && b.periodic.size() >= Impl::kMaxPeriodic) {
        Impl::set_error(errcode, QRXERR_CAN_NO_FREE_PERIODIC);
        return false;
      }
      // Registering an id again replaces its frame and restarts its period. At board time 5000 us,
      // a period of 20 ms gives a next due time of 25000 us; widening before the multiplication
      // avoids 32-bit overflow.
      b.periodic[message.messageID] = Impl::Periodic{
          message, periodMs, b.now_us + static_cast<uint64_t>(periodMs) * 1000u};
    } else if (it != b.periodic.end()) {
      // A one-shot send (period 0) also cancels the periodic send of the same id.
      b.periodic.erase(it);
    }
    // A periodic frame is also sent once right now; its first repetition is due one period later.
    b.transmit_locked(message, periodMs, false, pending);
  }
  // Runs after the block has released `mu`, since run_responses locks it again. Replies without
  // delay are therefore in the streams before this call returns.
  b.run_responses(pending);
  return true;
}
