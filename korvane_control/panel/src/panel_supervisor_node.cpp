#include "korvane_panel/panel_supervisor_node.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"

extern char ** environ;

namespace korvane_control
{
namespace panel
{

rclcpp::TimerBase::SharedPtr make_timer(
  rclcpp::Node & node, const rclcpp::Clock::SharedPtr & clock, double period_s,
  std::function<void()> callback)
{
  if (!(period_s >= 0.0)) {
    throw std::invalid_argument(
      "timer period must be a number of seconds of at least 0, not " +
      korvane_common::format_general(period_s));
  }
  const double period = std::min(period_s, MAX_TIMER_PERIOD_S);
  return rclcpp::create_timer(
    &node, clock, rclcpp::Duration::from_seconds(period), std::move(callback));
}

std::string shown_text(const std::string & text, std::size_t max_bytes)
{
  std::size_t length = text.size();
  const bool cut = length > max_bytes;
  if (cut) {
    length = max_bytes;
    // Back to the start of the character the cut falls into.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  std::string out;
  out.reserve(length + 3);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out += text[i];
    }
  }
  if (cut) {
    out += "...";
  }
  return out;
}

bool is_unit_name(const std::string & unit)
{
  if (unit.empty() || unit.front() == '-') {
    return false;
  }
  return std::all_of(unit.begin(), unit.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view(":-_.\\@").find(c) != std::string_view::npos;
         });
}

void run_guarded(
  const rclcpp::Logger & logger, const std::string & words, const std::function<void()> & body)
{
  try {
    body();
  } catch (const std::exception & e) {
    RCLCPP_WARN(logger, "[panel_supervisor] %s error: %s", words.c_str(), e.what());
  } catch (...) {
    RCLCPP_WARN(logger, "[panel_supervisor] %s error: unknown failure", words.c_str());
  }
}

}  // namespace panel

using namespace panel;

namespace
{

constexpr double BLINK_HZ_DEFAULT = 2.0;
constexpr double BLINK_HZ_MIN = 0.1;
// One blink cycle of at least 10 ms, an LED tick every 5 ms.
constexpr double BLINK_HZ_MAX = 100.0;
// How long the processes the user program leaves may take to end with its own process.
constexpr std::chrono::milliseconds LEFTOVER_GRACE{100};
// Spacing of the looks at /proc while the sweep waits for processes to end.
constexpr std::chrono::milliseconds LOOK_SPACING{10};
// Spacing of the looks that check that stopped processes have stopped.
constexpr std::chrono::milliseconds STOP_LOOK_SPACING{1};
// How long a freeze or the sweep's stopping may wait for a process to stop (one in an
// uninterruptible wait stops only when it leaves it), and how long the sweep may wait for the
// killed to end; past it the sweep ends, and a later reap tick reaps what ends later.
constexpr std::chrono::milliseconds STOP_LIMIT{500};
constexpr std::chrono::milliseconds LEFTOVER_REAP_LIMIT{5000};

// The blink rate of the parameter value (finite, as its row requires): one above the maximum
// is cut to it with a warning, one below the minimum is raised to it.
double blink_rate(const rclcpp::Logger & logger, double value)
{
  if (value > BLINK_HZ_MAX) {
    RCLCPP_WARN(
      logger, "[panel_supervisor] blink_hz %s is above %s; using %s",
      korvane_common::double_text(value).c_str(),
      korvane_common::format_general(BLINK_HZ_MAX).c_str(),
      korvane_common::format_general(BLINK_HZ_MAX).c_str());
    return BLINK_HZ_MAX;
  }
  return std::max(BLINK_HZ_MIN, value);
}

}  // namespace

UserCommand parse_user_command(const std::string & json_text)
{
  korvane_common::Value value;
  try {
    value = korvane_common::parse_json(json_text.empty() ? "[]" : json_text);
  } catch (const std::exception &) {
    return {};
  }
  if (!korvane_common::truth_value(value)) {
    return {};
  }
  UserCommand command;
  if (!value.is_array()) {
    command.error = "user_command_json is not a list of texts";
    return command;
  }
  for (const auto & item : value) {
    if (!item.is_string()) {
      command.error = "user_command_json is not a list of texts";
      command.argv.clear();
      return command;
    }
    command.argv.push_back(item.get<std::string>());
  }
  return command;
}

PanelSupervisorNode::PanelSupervisorNode()
: PanelSupervisorNode(rclcpp::NodeOptions()) {}

std::vector<korvane_common::SettingRow> PanelSupervisorNode::settings_table()
{
  using korvane_common::number_row;
  using korvane_common::text_row;
  // Every time-out and the blink rate must be finite: a NaN wait never passes. The time-outs
  // that must run out are positive (a wait of 0 fails at once); a start time-out of 0 or less
  // means none. The blink rate is held to its limits afterwards.
  return {
    text_row("user_code", "", "the user program, run as /usr/bin/python3 <user_code>; empty: "
      "the run has none and the panel stays idle"),
    text_row("user_command_json", "",
      "a JSON list of texts run instead of python3 (the argument vector); empty: python3"),
    text_row("project_dir", "", "working directory of the user program"),
    number_row("start_timeout_s", 60.0, "s",
      "Start must be pressed within this; 0 or less: no time-out"),
    number_row("blink_hz", BLINK_HZ_DEFAULT, "Hz",
      "LED blink rate; above 100 gives 100 with a WARN, below 0.1 counts as 0.1"),
    korvane_common::integer_row("press_lockout_ms", 300, "ms",
      "least time between two accepted presses of one button; below 0 counts as 0"),
    number_row("dio_ready_timeout_s", 20.0, "s", "wait for the button and LED topics",
      korvane_common::at_least(SHORTEST_TIMEOUT_S)),
    text_row("reset_action", "none", "\"none\" or \"nav_return_to_start\"; empty or any other "
      "value: none"),
    number_row("reset_nav_timeout_s", 600.0, "s", "deadline of one return to start",
      korvane_common::at_least(SHORTEST_TIMEOUT_S)),
  };
}

PanelSupervisorNode::PanelSupervisorNode(
  const rclcpp::NodeOptions & options, rclcpp::Clock::SharedPtr clock)
: rclcpp::Node("panel_supervisor", options),
  clock_(clock ? std::move(clock) : std::make_shared<rclcpp::Clock>(RCL_STEADY_TIME))
{
  korvane_common::declare_settings(*this, settings_table());

  user_code = get_parameter("user_code").as_string();
  UserCommand command = parse_user_command(get_parameter("user_command_json").as_string());
  user_command = std::move(command.argv);
  user_command_error = std::move(command.error);
  project_dir = get_parameter("project_dir").as_string();
  start_timeout_s = get_parameter("start_timeout_s").as_double();
  blink_hz = blink_rate(get_logger(), get_parameter("blink_hz").as_double());
  // Saturates instead of overflowing for lockouts beyond about 292 years.
  const std::int64_t lockout_ms = std::max<std::int64_t>(0, get_parameter("press_lockout_ms").as_int());
  constexpr std::int64_t ns_per_ms = 1000000;
  press_lockout_ns = lockout_ms > std::numeric_limits<std::int64_t>::max() / ns_per_ms ?
    std::numeric_limits<std::int64_t>::max() : lockout_ms * ns_per_ms;
  dio_ready_timeout_s = get_parameter("dio_ready_timeout_s").as_double();
  const std::string reset_action_value = get_parameter("reset_action").as_string();
  reset_action = reset_action_value.empty() ? "none" : reset_action_value;
  reset_nav_timeout_s_ = get_parameter("reset_nav_timeout_s").as_double();

  const char * unit_env = std::getenv("TARVOS_PROJECT_UNIT");
  unit = unit_env != nullptr && *unit_env != '\0' ? unit_env : STOP_UNIT_DEFAULT;
  if (!is_unit_name(unit)) {
    // systemctl would take "--help" or "-H host" as options, and a blank would split the
    // name: refused before anything is started.
    throw std::invalid_argument(
      "TARVOS_PROJECT_UNIT '" + shown_text(unit) + "' is not a systemd unit name (ASCII "
      "letters, digits and :-_.\\@ only, not starting with -)");
  }

  if (std::find(RESET_ACTIONS.begin(), RESET_ACTIONS.end(), reset_action) == RESET_ACTIONS.end()) {
    RCLCPP_WARN(
      get_logger(), "[panel_supervisor] unknown reset_action '%s' \u2014 treating as none",
      reset_action_value.c_str());
    reset_action = "none";
  }
  if (reset_action == "nav_return_to_start") {
    _nav_reset = std::make_unique<NavReturnToStart>(*this, reset_nav_timeout_s_);
  }

  _reset_pending = false;
  _reset_kill_timer.reset();
  exit_code.reset();
  state = "booting";

  for (const std::string & name : BUTTONS) {
    _level[name] = std::nullopt;
    _last_press_ns[name] = 0;
  }
  for (const std::string & name : BUTTONS) {
    _button_subs.push_back(
      create_subscription<std_msgs::msg::Bool>(
        "/button_" + name + "/state", rclcpp::QoS(10),
        [this, name](const std_msgs::msg::Bool & msg) {_on_button(name, msg);}));
  }

  for (const std::string & name : BUTTONS) {
    _led_mode[name] = "off";
  }
  _blink_phase = false;
  for (const std::string & name : BUTTONS) {
    _led_pubs[name] = create_publisher<std_msgs::msg::Bool>("/led_" + name + "/cmd", rclcpp::QoS(10));
  }
  _led_timer = timer(1.0 / (2.0 * blink_hz), &PanelSupervisorNode::_led_tick);

  const rclcpp::QoS latched = rclcpp::QoS(1).reliable().transient_local();
  _state_pub = create_publisher<std_msgs::msg::String>("/panel_supervisor/state", latched);
  _reset_pub = create_publisher<std_msgs::msg::Empty>("/panel_supervisor/reset", rclcpp::QoS(10));
  _press_sub = create_subscription<std_msgs::msg::String>(
    "/panel_supervisor/press", rclcpp::QoS(10),
    [this](const std_msgs::msg::String & msg) {_on_virtual_press(msg);});

  _stop_proc.reset();
  _stop_timer.reset();
  _program.reset();
  _program_timer.reset();
  _start_timeout_timer.reset();

  // A process the user program starts in a session or group of its own (setsid, a daemon's
  // double fork) would otherwise go to init when its parent ends, out of the panel's reach.
  // As a child subreaper the panel gets it instead, can signal it with the program and reaps it.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    RCLCPP_WARN(
      get_logger(), "[panel_supervisor] cannot adopt the user program's orphans: %s",
      std::strerror(errno));
  }

  _reap_timer = timer(REAP_PERIOD_S, &PanelSupervisorNode::_reap_tick);
  // Armed by each continue of a frozen program; it cancels itself when it fires.
  _refreeze_timer = timer(PROGRAM_SIGNAL_GRACE_S, &PanelSupervisorNode::refreeze_program);
  _refreeze_timer->cancel();
  _boot_started = monotonic_s();
  _boot_timer = timer(0.25, &PanelSupervisorNode::_boot_tick);

  _log(
    "node up unit=" + unit + " lockout_ms=" + std::to_string(press_lockout_ns / ns_per_ms) +
    " user_code=" + (user_code.empty() ? "no" : "yes"));
  _publish_state();
}

PanelSupervisorNode::~PanelSupervisorNode() = default;

rclcpp::TimerBase::SharedPtr PanelSupervisorNode::timer(
  double period_s, void (PanelSupervisorNode::*tick)())
{
  return make_timer(*this, clock_, period_s, [this, tick] {(this->*tick)();});
}

double PanelSupervisorNode::monotonic_s() const
{
  return clock_->now().seconds();
}

// ---- state word and log lines --------------------------------------------------------------

void PanelSupervisorNode::_log(const std::string & text)
{
  RCLCPP_INFO(get_logger(), "[panel_supervisor] %s", text.c_str());
}

void PanelSupervisorNode::_set_state(const std::string & new_state, const std::string & detail)
{
  state = new_state;
  _log("state=" + state + (detail.empty() ? "" : " " + detail));
  _publish_state();
}

void PanelSupervisorNode::_publish_state()
{
  try {
    std_msgs::msg::String msg;
    msg.data = state;
    _state_pub->publish(msg);
  } catch (...) {
    // The word has been changed and logged; a lost publication is not worth a line.
  }
}

void PanelSupervisorNode::_fail(int code, const std::string & text)
{
  RCLCPP_ERROR(get_logger(), "[panel_supervisor] ERROR %s", text.c_str());
  exit_code = code;
}

// ---- LEDs ----------------------------------------------------------------------------------

void PanelSupervisorNode::_set_leds(
  const std::optional<std::string> & start, const std::optional<std::string> & stop,
  const std::optional<std::string> & reset)
{
  const std::array<const std::optional<std::string> *, 3> modes = {&start, &stop, &reset};
  for (std::size_t i = 0; i < BUTTONS.size(); ++i) {
    if (*modes[i]) {
      _led_mode[BUTTONS[i]] = **modes[i];
    }
  }
}

void PanelSupervisorNode::_led_tick()
{
  run_guarded(get_logger(), "led tick", [this] {
      _blink_phase = !_blink_phase;
      for (const std::string & name : BUTTONS) {
        const std::string & mode = _led_mode.at(name);
        std_msgs::msg::Bool msg;
        msg.data = mode == "solid" || (mode == "blink" && _blink_phase);
        _led_pubs.at(name)->publish(msg);
      }
    });
}

// ---- readiness and waiting for Start -------------------------------------------------------

void PanelSupervisorNode::_boot_tick()
{
  bool timer_cancelled = false;
  try {
    bool buttons_ready = true;
    for (const std::string & name : BUTTONS) {
      if (!_level.at(name)) {
        buttons_ready = false;
        break;
      }
    }
    bool leds_ready = true;
    for (const std::string & name : BUTTONS) {
      if (_led_pubs.at(name)->get_subscription_count() == 0) {
        leds_ready = false;
        break;
      }
    }
    if (buttons_ready && leds_ready) {
      _boot_timer->cancel();
      timer_cancelled = true;
      _on_ready();
      return;
    }
    if (monotonic_s() - _boot_started > dio_ready_timeout_s) {
      _boot_timer->cancel();
      timer_cancelled = true;
      std::string missing;
      auto add = [&missing](const std::string & topic) {
          missing += (missing.empty() ? "" : ", ") + topic;
        };
      for (const std::string & name : BUTTONS) {
        if (!_level.at(name)) {
          add("/button_" + name + "/state");
        }
      }
      // Counted again: a subscriber may have come or gone since the check above.
      for (const std::string & name : BUTTONS) {
        if (_led_pubs.at(name)->get_subscription_count() == 0) {
          add("/led_" + name + "/cmd");
        }
      }
      _fail(
        EXIT_NO_DIO, "no DIO samples after " + korvane_common::format_fixed(dio_ready_timeout_s, 0) +
        "s \u2014 is the control panel in params.yaml? missing: " + missing);
    }
  } catch (const std::exception & e) {
    boot_failure(timer_cancelled, e.what());
  } catch (...) {
    boot_failure(timer_cancelled, "unknown failure");
  }
}

void PanelSupervisorNode::boot_failure(bool timer_cancelled, const std::string & what)
{
  RCLCPP_WARN(get_logger(), "[panel_supervisor] boot tick error: %s", what.c_str());
  // Once the boot timer is cancelled nothing would ever leave booting, and every press,
  // Stop included, would be dropped for good: end the program instead.
  if (timer_cancelled && !exit_code) {
    _fail(EXIT_NO_DIO, "ready step failed: " + what);
  }
}

void PanelSupervisorNode::_on_ready()
{
  _set_leds(std::nullopt, "solid", "solid");
  if (!user_code.empty()) {
    _enter_waiting();
  } else {
    _set_leds("off");
    _set_state("idle", "(no user program)");
  }
}

void PanelSupervisorNode::_enter_waiting()
{
  _set_leds("blink");
  _cancel_start_timeout();
  if (start_timeout_s > 0.0) {
    _start_timeout_timer = timer(start_timeout_s, &PanelSupervisorNode::_on_start_timeout);
  }
  _set_state("waiting", "timeout_s=" + korvane_common::format_fixed(start_timeout_s, 0));
}

void PanelSupervisorNode::_cancel_start_timeout()
{
  if (_start_timeout_timer) {
    _start_timeout_timer->cancel();
    _start_timeout_timer.reset();
  }
}

void PanelSupervisorNode::_on_start_timeout()
{
  run_guarded(get_logger(), "start timeout", [this] {
      _cancel_start_timeout();
      if (state != "waiting") {
        return;
      }
      _request_stop(
        "START timeout after " + korvane_common::format_fixed(start_timeout_s, 0) + "s");
    });
}

// ---- user program -------------------------------------------------------------------------

namespace
{

// This process's environment with `extra` (NAME=value) in place of any entry of the same name.
std::vector<std::string> environment_with(const std::vector<std::string> & extra)
{
  std::vector<std::string> out;
  for (char ** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&name](const std::string & e) {
          return e.compare(0, name.size() + 1, name + "=") == 0;
        });
    if (!replaced) {
      out.push_back(text);
    }
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string env_or_empty(const char * name)
{
  const char * value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void PanelSupervisorNode::_launch_program(const std::string & label)
{
  ChildProcess::Options options;
  if (!user_command.empty()) {
    options.environment = environment_with({
        "TARVOS_PATH=" + env_or_empty("PATH"),
        "TARVOS_LD_LIBRARY_PATH=" + env_or_empty("LD_LIBRARY_PATH")});
    options.argv = user_command;
  } else {
    options.argv = {"/usr/bin/python3", user_code};
  }
  options.working_directory = project_dir;
  options.null_stdout = false;
  options.capture_stderr = false;
  // A group of its own: a wrapper script's real program and whatever the program starts get
  // every signal the panel sends, and any of them left behind can be found and ended.
  options.own_process_group = true;
  try {
    if (!user_command_error.empty()) {
      throw std::invalid_argument(user_command_error);
    }
    _program = std::make_unique<ChildProcess>(options);
  } catch (const std::exception & e) {
    RCLCPP_ERROR(
      get_logger(), "[panel_supervisor] %s -> failed to launch %s: %s", label.c_str(),
      user_code.c_str(), e.what());
    return;
  }
  _program_group = _program->pid();
  _program_frozen = false;
  const std::string pid = std::to_string(_program->pid());
  _cancel_start_timeout();
  _log(label + " -> launching " + user_code + " pid=" + pid);
  if (_nav_reset) {
    _nav_reset->note_started();
  }
  _set_leds("solid", std::nullopt, "solid");
  _set_state("running", "pid=" + pid);
  _program_timer = timer(0.1, &PanelSupervisorNode::_program_tick);
}

void PanelSupervisorNode::_program_tick()
{
  run_guarded(get_logger(), "program tick", [this] {
      if (!_program) {
        return;
      }
      const std::optional<int> status = _program->poll();
      if (!status) {
        // While a Reset waits for it, the program stays frozen between the signals, whatever
        // continued it meanwhile (a stray SIGCONT, the kernel's for an orphaned group).
        if (_reset_pending && _program_frozen && !_thawed_until) {
          freeze_program();
        }
        return;
      }
      if (_program_timer) {
        _program_timer->cancel();
        _program_timer.reset();
      }
      _program.reset();
      const std::string exited = "program exited code=" + std::to_string(*status);
      if (_reset_pending) {
        _reset_pending = false;
        _cancel_reset_kill_timer();
        _log(exited + " (interrupted for reset)");
        _run_reset_action();
        return;
      }
      if (state == "running") {
        _request_stop(exited);
      } else {
        _log(exited);
      }
    });
}

void PanelSupervisorNode::shutdown_program(const std::atomic<bool> * abandon)
{
  std::unique_ptr<ChildProcess> program = std::move(_program);
  try {
    if (!program || program->poll()) {
      end_program_leftovers();
      return;
    }
    deliver_to_program(*program, SIGINT);
    _log("SIGINT received, forwarding to program pid=" + std::to_string(program->pid()));
    ProgramWait waited = wait_for_program(*program, 3.0, abandon);
    if (waited == ProgramWait::ran_out) {
      try {
        deliver_to_program(*program, SIGTERM);
      } catch (...) {
      }
      waited = wait_for_program(*program, PROGRAM_KILL_AFTER_TERM_S, abandon);
    }
    if (waited == ProgramWait::abandoned) {
      return;
    }
    if (waited == ProgramWait::ran_out) {
      // Nothing of the program may outlive the panel: its own process goes with the rest.
      sweep_program(std::exchange(_program_group, 0), std::chrono::milliseconds(0));
      return;
    }
    end_program_leftovers();
  } catch (...) {
  }
}

PanelSupervisorNode::ProgramWait PanelSupervisorNode::wait_for_program(
  ChildProcess & program, double seconds, const std::atomic<bool> * abandon)
{
  const double deadline = monotonic_s() + seconds;
  std::vector<pid_t> kept = own_children();
  kept.push_back(program.pid());
  while (!program.poll()) {
    // A program that forks in a loop would fill the process table with what it leaves.
    reap_ended_children(kept);
    if (_thawed_until && monotonic_s() >= *_thawed_until) {
      refreeze_program();
    }
    if (abandon != nullptr && abandon->load()) {
      return ProgramWait::abandoned;
    }
    if (monotonic_s() >= deadline) {
      return ProgramWait::ran_out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ProgramWait::exited;
}

std::vector<pid_t> PanelSupervisorNode::own_children()
{
  std::vector<pid_t> children;
  for (const std::unique_ptr<ChildProcess> * handle : {&_program, &_stop_proc}) {
    if (*handle) {
      children.push_back((*handle)->pid());
    }
  }
  return children;
}

std::optional<std::vector<ProcessEntry>> PanelSupervisorNode::program_processes(pid_t group)
{
  // The stop command runs beside the program, not as part of it: it and what it starts are
  // left alone. Its handle reaps it, so one not reaped before the table is read is in the
  // table as itself, even when it ends while the table is read; once reaped, its process id
  // may come to another process.
  const bool stop_listed = _stop_proc && !_stop_proc->poll();
  const std::optional<std::vector<ProcessEntry>> table = process_table();
  if (!table) {
    return std::nullopt;
  }
  std::vector<pid_t> spared;
  if (stop_listed) {
    spared.push_back(_stop_proc->pid());
  }
  std::vector<ProcessEntry> found = live_descendants(*table, getpid(), spared);
  // Members of the group outside this process's tree, which only a process not adopted here
  // can be, are the program's too.
  for (const ProcessEntry & entry : *table) {
    if (entry.group == group && !entry.ended &&
      std::none_of(found.begin(), found.end(),
      [&entry](const ProcessEntry & f) {return f.pid == entry.pid;}))
    {
      found.push_back(entry);
    }
  }
  return found;
}

void PanelSupervisorNode::signal_program(ChildProcess & program, int signal_number)
{
  program.send_signal_to_group(signal_number);
  // What the program started in sessions or groups of its own gets the same signal; one that
  // has ended meanwhile is no failure.
  const std::optional<std::vector<ProcessEntry>> found = program_processes(program.pid());
  if (!found) {
    return;
  }
  for (const ProcessEntry & entry : *found) {
    if (entry.group != program.pid()) {
      kill(entry.pid, signal_number);
    }
  }
}

void PanelSupervisorNode::end_program_leftovers()
{
  if (_program_group <= 1 || (_program && !_program->poll())) {
    return;  // no group, or its first process still runs
  }
  // Frozen leftovers cannot end of themselves: they get no grace.
  const bool frozen = _program_frozen && !_thawed_until;
  sweep_program(
    std::exchange(_program_group, 0), frozen ? std::chrono::milliseconds(0) : LEFTOVER_GRACE);
}

void PanelSupervisorNode::sweep_program(pid_t group, std::chrono::milliseconds grace)
{
  if (group <= 1) {
    return;
  }
  _program_frozen = false;
  _thawed_until.reset();
  _refreeze_timer->cancel();
  using SteadyClock = std::chrono::steady_clock;
  // One look at what is left: the rest of the group and whatever the program started outside
  // it, which came to this process when its parent ended. The group is gone only once its
  // last member has been reaped (a kill of 0 reaches zombies too), so ended children are
  // reaped first, the program's own process through its handle, which keeps its status for
  // the program poll. Whether anything is left. Without /proc only the group can be seen.
  std::vector<ProcessEntry> alive;
  const auto look = [this, group, &alive] {
      if (_program) {
        _program->poll();
      }
      reap_ended_children(own_children());
      const bool group_gone = kill(-group, 0) != 0 && errno == ESRCH;
      alive = program_processes(group).value_or(std::vector<ProcessEntry>{});
      return !group_gone || !alive.empty();
    };
  // Processes that the signal which ended the program's own process is ending may not have
  // been scheduled yet: they get a moment of real time before they count as left behind.
  const auto grace_end = SteadyClock::now() + grace;
  bool left = look();
  while (left && SteadyClock::now() < grace_end) {
    std::this_thread::sleep_for(LOOK_SPACING);
    left = look();
  }
  if (!left) {
    reap_ended_children(own_children());  // what ended since the look's reaping
    return;
  }
  // Stopped first, so that none of them starts another between a look and the kills: each
  // look stops what runs, until a look finds every process stopped (a child born just before
  // its parent stopped shows in the next look, running).
  std::set<pid_t> found;
  const auto stop_limit = SteadyClock::now() + STOP_LIMIT;
  for (;;) {
    kill(-group, SIGSTOP);
    bool running = false;
    for (const ProcessEntry & entry : alive) {
      found.insert(entry.pid);
      if (!entry.stopped) {
        kill(entry.pid, SIGSTOP);
        running = true;
      }
    }
    if (!running || SteadyClock::now() >= stop_limit) {
      break;
    }
    std::this_thread::sleep_for(STOP_LOOK_SPACING);
    look();
  }
  // Killed until the group is gone and a look finds nothing.
  const auto limit = SteadyClock::now() + LEFTOVER_REAP_LIMIT;
  do {
    kill(-group, SIGKILL);
    for (const ProcessEntry & entry : alive) {
      kill(entry.pid, SIGKILL);
      found.insert(entry.pid);
    }
    std::this_thread::sleep_for(LOOK_SPACING);
  } while (look() && SteadyClock::now() < limit);
  reap_ended_children(own_children());
  RCLCPP_WARN(
    get_logger(), "[panel_supervisor] user program left %s processes running; killed",
    found.empty() ? "some" : std::to_string(found.size()).c_str());
}

void PanelSupervisorNode::freeze_program()
{
  const pid_t group = _program_group;
  if (group <= 1) {
    return;
  }
  // Frozen again after a continue: a process continued to take a signal that ends it may not
  // have run yet (on a busy machine, or a clock that runs ahead of the wall's). Stopped now,
  // it would stop before it takes the signal and never end by it; it runs no code of its own
  // before it ends, so it is left to end.
  const bool again = _program_frozen;
  _program_frozen = true;
  _thawed_until.reset();
  _refreeze_timer->cancel();
  // At the press the group at once; then what runs outside it, and any child that a process
  // started just before it stopped, until a look finds every process stopped. A process
  // stops before it runs any more of its own code, so the looks only make sure that none was
  // missed.
  if (!again) {
    kill(-group, SIGSTOP);
  }
  const auto limit = std::chrono::steady_clock::now() + STOP_LIMIT;
  for (;;) {
    const std::optional<std::vector<ProcessEntry>> found = program_processes(group);
    if (!found) {
      return;
    }
    bool running = false;
    for (const ProcessEntry & entry : *found) {
      if (!entry.stopped && !(again && ends_by_pending_signal(entry.pid))) {
        kill(entry.pid, SIGSTOP);
        running = true;
      }
    }
    if (!running || std::chrono::steady_clock::now() >= limit) {
      return;
    }
    std::this_thread::sleep_for(STOP_LOOK_SPACING);
  }
}

void PanelSupervisorNode::deliver_to_program(ChildProcess & program, int signal_number)
{
  signal_program(program, signal_number);
  if (!_program_frozen) {
    return;
  }
  // The kernel has thrown the signal away where it is ignored: such a process stays stopped.
  const std::optional<std::vector<ProcessEntry>> found = program_processes(_program_group);
  if (!found) {
    kill(-_program_group, SIGCONT);
  } else {
    for (const ProcessEntry & entry : *found) {
      if (!ignores_signal(entry.pid, signal_number)) {
        kill(entry.pid, SIGCONT);
      }
    }
  }
  _thawed_until = monotonic_s() + PROGRAM_SIGNAL_GRACE_S;
  _refreeze_timer->reset();
}

void PanelSupervisorNode::refreeze_program()
{
  run_guarded(get_logger(), "refreeze", [this] {
      _refreeze_timer->cancel();
      if (_thawed_until && _program_frozen) {
        freeze_program();
      }
      _thawed_until.reset();
    });
}

void PanelSupervisorNode::_reap_tick()
{
  run_guarded(get_logger(), "reap tick", [this] {reap_ended_children(own_children());});
}

// ---- reset ---------------------------------------------------------------------------------

void PanelSupervisorNode::_begin_reset(const std::string & label)
{
  if (reset_action == "none") {
    return;
  }
  if (state == "resetting" || state == "stopping" || state == "booting") {
    _log(label + " ignored (state=" + state + ")");
    return;
  }
  if (reset_action != "nav_return_to_start") {
    return;
  }
  if (!_nav_reset || !_nav_reset->available) {
    _log(label + " ignored (nav2 not available on this robot)");
    return;
  }
  _cancel_start_timeout();
  _set_leds("off", std::nullopt, "blink");
  _set_state("resetting", "return to start");
  if (_program && !_program->poll()) {
    _reset_pending = true;
    _reset_terminated = false;
    // The robot stops now, not when the program has ended: the program is frozen, so that it
    // commands nothing more, its goals are cancelled and the wheels held still for as long as
    // it lives.
    freeze_program();
    _nav_reset->hold_still();
    _log("reset -> interrupting program pid=" + std::to_string(_program->pid()));
    deliver_to_program(*_program, SIGINT);
    _reset_kill_timer = timer(RESET_TERM_AFTER_S, &PanelSupervisorNode::_on_reset_kill_deadline);
    return;
  }
  _run_reset_action();
}

void PanelSupervisorNode::_on_reset_kill_deadline()
{
  run_guarded(get_logger(), "reset kill", [this] {
      _cancel_reset_kill_timer();
      if (!_reset_pending || !_program || _program->poll()) {
        return;
      }
      const std::string pid = std::to_string(_program->pid());
      if (!_reset_terminated) {
        _reset_terminated = true;
        _log("reset -> program pid=" + pid + " did not exit, terminating");
        _reset_kill_timer =
          timer(PROGRAM_KILL_AFTER_TERM_S, &PanelSupervisorNode::_on_reset_kill_deadline);
        deliver_to_program(*_program, SIGTERM);
        return;
      }
      // The program poll sees its end and the return to start begins.
      _log("reset -> program pid=" + pid + " did not exit, killing");
      sweep_program(std::exchange(_program_group, 0), std::chrono::milliseconds(0));
    });
}

void PanelSupervisorNode::_cancel_reset_kill_timer()
{
  if (_reset_kill_timer) {
    _reset_kill_timer->cancel();
    _reset_kill_timer.reset();
  }
}

void PanelSupervisorNode::_run_reset_action()
{
  if (state != "resetting") {
    return;
  }
  // Nothing the program left behind may drive the robot while it returns.
  end_program_leftovers();
  if (reset_action == "nav_return_to_start") {
    _log("reset -> cancelling navigation goals, returning to start");
    _nav_reset->begin([this](bool ok, const std::string & detail) {_on_reset_done(ok, detail);});
  }
}

void PanelSupervisorNode::_on_reset_done(bool ok, const std::string & detail)
{
  run_guarded(get_logger(), "reset done", [&] {
      if (state != "resetting") {
        return;
      }
      _log(std::string("RESET ") + (ok ? "done" : "failed") + ": " + detail);
      _set_leds(std::nullopt, std::nullopt, ok ? "solid" : "blink");
      if (!user_code.empty()) {
        _enter_waiting();
      } else {
        _set_leds("off");
        _set_state("idle", "(no user program)");
      }
    });
}

// ---- buttons -------------------------------------------------------------------------------

void PanelSupervisorNode::_on_button(const std::string & name, const std_msgs::msg::Bool & msg)
{
  run_guarded(get_logger(), "button " + name, [&] {
      const bool level = msg.data;
      std::optional<bool> & entry = _level.at(name);
      const std::optional<bool> prev = entry;
      entry = level;
      if (!prev || *prev == level) {
        return;
      }
      const std::int64_t now = clock_->now().nanoseconds();
      if (*prev && !level) {
        std::int64_t & last = _last_press_ns.at(name);
        if (now - last < press_lockout_ns) {
          return;
        }
        last = now;
        _on_press(name, "button");
      }
    });
}

void PanelSupervisorNode::_on_virtual_press(const std_msgs::msg::String & msg)
{
  run_guarded(get_logger(), "virtual press", [&] {
      const std::string name = korvane_common::ascii_lower(korvane_common::strip(msg.data));
      if (std::find(BUTTONS.begin(), BUTTONS.end(), name) == BUTTONS.end()) {
        _log("ignored unknown virtual press '" + shown_text(msg.data) + "'");
        return;
      }
      const std::int64_t now = clock_->now().nanoseconds();
      std::int64_t & last = _last_press_ns.at(name);
      if (now - last < press_lockout_ns) {
        return;
      }
      last = now;
      _on_press(name, "ui");
    });
}

void PanelSupervisorNode::_on_press(const std::string & name, const std::string & source)
{
  if (state == "booting") {
    return;
  }
  std::string upper = name;  // one of BUTTONS: ASCII letters only
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
  const std::string label = upper + " pressed (" + source + ")";
  if (name == "stop") {
    _request_stop(label);
  } else if (name == "start") {
    if (state == "waiting") {
      _launch_program(label);
    } else if (state == "running") {
      _log(label + " ignored (program running)");
    } else if (state == "idle") {
      _log(label + " ignored (no user program in this run mode)");
    } else {
      _log(label + " ignored (state=" + state + ")");
    }
  } else if (name == "reset") {
    _log(label);
    _reset_pub->publish(std_msgs::msg::Empty());
    _begin_reset(label);
  }
}

// ---- ending the run ------------------------------------------------------------------------

void PanelSupervisorNode::_request_stop(const std::string & reason)
{
  if (state == "stopping") {
    _log(reason + " ignored (already stopping)");
    return;
  }
  _log(reason + " -> systemctl stop " + unit);
  // Nothing of the program commands the robot from here on: it is frozen until the service
  // manager's stop ends it (its SIGTERM comes with a SIGCONT), and the robot is held still.
  freeze_program();
  _cancel_start_timeout();
  _reset_pending = false;
  _cancel_reset_kill_timer();
  if (_nav_reset) {
    _nav_reset->cancel();
    _nav_reset->hold_still();
  }
  _set_leds("off", "solid", "solid");
  _set_state("stopping");
  try {
    ChildProcess::Options command;
    command.argv = {"sudo", "-n", SYSTEMCTL, "stop", "--no-block", unit};
    command.null_stdout = true;
    command.capture_stderr = true;
    _stop_proc = std::make_unique<ChildProcess>(command);
  } catch (const std::exception & e) {
    _fail(EXIT_STOP_FAILED, std::string("could not run systemctl stop: ") + e.what());
    return;
  }
  _stop_timer = timer(0.2, &PanelSupervisorNode::_stop_tick);
}

void PanelSupervisorNode::_stop_tick()
{
  run_guarded(get_logger(), "stop tick", [this] {
      if (!_stop_proc) {
        return;
      }
      const std::optional<int> status = _stop_proc->poll();
      if (!status) {
        return;
      }
      _stop_timer->cancel();
      if (*status == 0) {
        return;
      }
      const std::string text = korvane_common::sanitize_utf8(_stop_proc->error_output());
      _fail(
        EXIT_STOP_FAILED, "systemctl stop failed rc=" + std::to_string(*status) + " " +
        std::string(korvane_common::strip(text)));
    });
}

// ---- main loop -----------------------------------------------------------------------------

namespace
{

std::atomic<bool> g_wind_down_interrupted{false};

void note_interrupt(int)
{
  g_wind_down_interrupted.store(true);
}

// While alive, SIGINT only sets g_wind_down_interrupted. After a signal has shut ROS down the
// client library's own handler stays installed and would absorb a second interrupt, so the
// wait for the user program could not be cut short without this.
class WindDownInterrupt
{
public:
  WindDownInterrupt()
  {
    g_wind_down_interrupted.store(false);
    struct sigaction action{};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~WindDownInterrupt()
  {
    if (installed_) {
      sigaction(SIGINT, &previous_, nullptr);
    }
  }
  WindDownInterrupt(const WindDownInterrupt &) = delete;
  WindDownInterrupt & operator=(const WindDownInterrupt &) = delete;

private:
  struct sigaction previous_{};
  bool installed_ = false;
};

}  // namespace

int run_panel(std::shared_ptr<PanelSupervisorNode> node)
{
  std::exception_ptr escaped;
  int code = 0;
  {
    std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor;
    bool looping = false;
    try {
      executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
      executor->add_node(node);
      looping = true;
      while (rclcpp::ok() && !node->exit_code) {
        executor->spin_once(std::chrono::milliseconds(100));
      }
    } catch (...) {
      // A signal that shut ROS down before the executor existed makes its creation throw;
      // that ends the loop like the signal itself, not as a failure.
      if (looping || rclcpp::ok()) {
        escaped = std::current_exception();
      }
    }
    code = node->exit_code.value_or(0);
    try {
      if (executor) {
        executor->remove_node(node);
      }
    } catch (...) {
    }
  }
  try {
    WindDownInterrupt interrupt;
    node->shutdown_program(&g_wind_down_interrupted);
  } catch (...) {
  }
  try {
    node.reset();
  } catch (...) {
  }
  try {
    if (rclcpp::ok()) {
      rclcpp::shutdown();
    }
  } catch (...) {
  }
  if (escaped) {
    std::rethrow_exception(escaped);
  }
  return code;
}

}  // namespace korvane_control
