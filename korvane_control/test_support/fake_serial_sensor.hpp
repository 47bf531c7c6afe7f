#pragma once

// A pretend USB sensor on the master side of a pseudo-terminal. The driver under test opens
// the slave side by its path; the fake records every piece of bytes the driver writes (one
// write of the driver is one command, since commands carry no terminator) and answers
// through a responder that runs on the fake's own thread.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane_driver::testing {

class FakeSerialSensor {
public:
  using Responder = std::function<void(FakeSerialSensor & sensor, const std::string & command)>;

  FakeSerialSensor()
  {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("FakeSerialSensor: openpty failed");
    }
    path_ = name;
    // Non-blocking, so that a test never hangs writing to a driver that stopped reading.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] {run();});
  }

  ~FakeSerialSensor()
  {
    stopThread();
    closeMaster();
    if (slave_ >= 0) {
      ::close(slave_);
    }
  }

  FakeSerialSensor(const FakeSerialSensor &) = delete;
  FakeSerialSensor & operator=(const FakeSerialSensor &) = delete;

  const std::string & path() const {return path_;}

  void onCommand(Responder responder)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
  }

  // Answers each command found in the table with its bytes; other commands get nothing.
  void answer(std::map<std::string, std::string> replies)
  {
    onCommand([replies](FakeSerialSensor & sensor, const std::string & command) {
        auto it = replies.find(command);
        if (it != replies.end()) {
          sensor.send(it->second);
        }
      });
  }

  // Answers every command with the same bytes.
  void answerAll(const std::string & reply)
  {
    onCommand([reply](FakeSerialSensor & sensor, const std::string &) {sensor.send(reply);});
  }

  void send(const std::string & bytes)
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    std::size_t done = 0;
    while (master_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        pollfd waitFor{master_, POLLOUT, 0};
        if (::poll(&waitFor, 1, 100) <= 0) {
          return;
        }
        continue;
      }
      if (n <= 0) {
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void send(const std::vector<unsigned char> & bytes)
  {
    send(std::string(bytes.begin(), bytes.end()));
  }

  std::vector<std::string> commands() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  // The commands after the first `before` ones, in order.
  std::vector<std::string> commandsSince(std::size_t before) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (before >= commands_.size()) {
      return {};
    }
    return std::vector<std::string>(
      commands_.begin() + static_cast<std::ptrdiff_t>(before), commands_.end());
  }

  std::string received() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // Settings of the serial device as the driver left them.
  termios slaveSettings() const
  {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }

  // Pulls the cable: the master side goes away and the driver's side sees a hang-up.
  void hangUp()
  {
    stopThread();
    closeMaster();
  }

  std::atomic<bool> & stopping() {return stop_;}

private:
  void run()
  {
    char buffer[4096];
    while (!stop_.load()) {
      pollfd waitFor{master_, POLLIN, 0};
      if (::poll(&waitFor, 1, 10) <= 0 || (waitFor.revents & POLLIN) == 0) {
        continue;
      }
      const ssize_t n = ::read(master_, buffer, sizeof(buffer));
      if (n <= 0) {
        continue;
      }
      const std::string chunk(buffer, static_cast<std::size_t>(n));
      Responder responder;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += chunk;
        commands_.push_back(chunk);
        responder = responder_;
      }
      if (responder) {
        responder(*this, chunk);
      }
    }
  }

  void stopThread()
  {
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void closeMaster()
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::mutex writeMutex_;
  Responder responder_;
  std::vector<std::string> commands_;
  std::string received_;
};

inline double msSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
         .count();
}

}  // namespace korvane_driver::testing
