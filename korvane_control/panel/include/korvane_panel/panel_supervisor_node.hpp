// The control panel node: Start, Stop and Reset buttons and their LEDs over digital I/O topics,
// the state word, the start-up readiness wait and the end of the run through systemd.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "korvane_panel/child_process.hpp"
#include "korvane_panel/nav_return_to_start.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/string.hpp"

namespace korvane_control
{
namespace panel
{

inline const std::array<std::string, 3> BUTTONS = {"start", "stop", "reset"};
inline const std::string STOP_UNIT_DEFAULT = "tarvos-project.service";
inline const std::string SYSTEMCTL = "/usr/bin/systemctl";
inline constexpr int EXIT_NO_DIO = 2;
inline constexpr int EXIT_STOP_FAILED = 3;
inline const std::array<std::string, 2> RESET_ACTIONS = {"none", "nav_return_to_start"};
inline constexpr double RESET_YAW_TOL_RAD = 0.035;
inline constexpr double RESET_SPIN_TIME_S = 20.0;
inline constexpr int RESET_SPIN_PASSES = 3;
inline constexpr double RESET_STILL_S = 0.5;
inline constexpr double RESET_STILL_MAX_S = 3.0;
inline constexpr int RESET_AMCL_UPDATES = 2;
inline constexpr double RESET_AMCL_WAIT_S = 1.5;
/// How long a Reset gives the user program after SIGINT before it terminates it.
inline constexpr double RESET_TERM_AFTER_S = 5.0;
/// How long the program is given after SIGTERM (on Reset and in the wind-down) before its
/// group and every process it started are killed.
inline constexpr double PROGRAM_KILL_AFTER_TERM_S = 2.0;
/// Period of the reaping of ended children, in every state.
inline constexpr double REAP_PERIOD_S = 0.1;
/// How long a frozen user program runs once it is continued to take a signal that may end it;
/// a process of it still alive then is frozen again.
inline constexpr double PROGRAM_SIGNAL_GRACE_S = 0.2;
/// The shortest time-out a setting may give: a shorter one is no time at all on the clock
/// (nanoseconds), and its timer would fire at once.
inline constexpr double SHORTEST_TIMEOUT_S = 1e-9;

/// Longest timer period: rcl adds the period to the clock's current time in nanoseconds, so a
/// longer one (a time-out of 1e300 s, say) would overflow and be refused.
inline constexpr double MAX_TIMER_PERIOD_S = 1e9;

/// Makes a timer of `node` on `clock`. A NaN or negative period throws std::invalid_argument;
/// a period above MAX_TIMER_PERIOD_S is cut to it. Every panel timer is made here, so all of
/// them run on the one clock the panel was handed.
rclcpp::TimerBase::SharedPtr make_timer(
  rclcpp::Node & node, const rclcpp::Clock::SharedPtr & clock, double period_s,
  std::function<void()> callback);

/// The text as a log line shows an outside text: cut after `max_bytes` bytes (at the start of
/// a UTF-8 character) with "..." after it, and every control character (below 0x20, and 0x7f)
/// written as \xNN, so the text can neither break the line nor drive a terminal.
std::string shown_text(const std::string & text, std::size_t max_bytes = 200);

/// Whether `unit` can be handed to systemctl as a unit name: not empty, not starting with "-"
/// (which systemctl would read as an option), and only ASCII letters, digits and ":-_.\@".
bool is_unit_name(const std::string & unit);

/// Runs `body`; a failure that escapes it is logged as one warning,
/// "[panel_supervisor] <words> error: <description>", and goes no further.
void run_guarded(const rclcpp::Logger & logger, const std::string & words,
  const std::function<void()> & body);

}  // namespace panel

class PanelSupervisorNode : public rclcpp::Node
{
public:
  /// The node as the program makes it: default options, the steady clock.
  PanelSupervisorNode();
  /// `clock` drives every timer and every monotonic reading of the panel; absent gives the
  /// steady clock. Tests hand options with parameter overrides and a simulated clock.
  explicit PanelSupervisorNode(
    const rclcpp::NodeOptions & options, rclcpp::Clock::SharedPtr clock = nullptr);
  ~PanelSupervisorNode() override;

  /// The node's parameters, in their order of declaration.
  static std::vector<korvane_common::SettingRow> settings_table();

  void _log(const std::string & text);
  void _set_state(const std::string & state, const std::string & detail = "");
  void _publish_state();
  void _set_leds(
    const std::optional<std::string> & start = std::nullopt,
    const std::optional<std::string> & stop = std::nullopt,
    const std::optional<std::string> & reset = std::nullopt);
  void _fail(int code, const std::string & text);
  void _boot_tick();
  void _on_ready();
  void _enter_waiting();
  void _cancel_start_timeout();
  void _on_start_timeout();
  void _launch_program(const std::string & label);
  void _program_tick();
  void _begin_reset(const std::string & label);
  void _on_reset_kill_deadline();
  void _cancel_reset_kill_timer();
  void _run_reset_action();
  void _on_reset_done(bool ok, const std::string & detail);
  /// Interrupts a live user program and waits at most 3.0 s of the panel's clock for it, then
  /// terminates it. A true `abandon` (set by a second interrupt, say) ends the wait at once,
  /// with nothing more sent.
  void shutdown_program(const std::atomic<bool> * abandon = nullptr);
  void _on_button(const std::string & name, const std_msgs::msg::Bool & msg);
  void _on_virtual_press(const std_msgs::msg::String & msg);
  void _on_press(const std::string & name, const std::string & source);
  void _request_stop(const std::string & reason);
  void _stop_tick();
  void _led_tick();
  /// Reaps the ended children that no handle of the panel waits for: what the user program
  /// left, which came to the panel when its parent ended.
  void _reap_tick();

  /// Seconds of the panel's monotonic clock.
  double monotonic_s() const;
  /// The clock every panel timer runs on (the one the panel was handed).
  const rclcpp::Clock::SharedPtr & monotonic_clock() const {return clock_;}

  // Settings, from the parameters.
  std::string user_code;
  std::vector<std::string> user_command;
  std::string user_command_error;
  std::string project_dir;
  double start_timeout_s = 0.0;
  double blink_hz = 0.0;
  std::int64_t press_lockout_ns = 0;
  double dio_ready_timeout_s = 0.0;
  std::string reset_action;
  std::string unit;

  // Run state.
  /// The return to start, present when reset_action is nav_return_to_start.
  std::unique_ptr<NavReturnToStart> _nav_reset;
  bool _reset_pending = false;
  /// Whether the pending Reset has already terminated the program (its kill timer then kills).
  bool _reset_terminated = false;
  rclcpp::TimerBase::SharedPtr _reset_kill_timer;
  rclcpp::TimerBase::SharedPtr _reap_timer;
  std::optional<int> exit_code;
  std::string state;
  std::map<std::string, std::optional<bool>> _level;
  std::map<std::string, std::int64_t> _last_press_ns;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> _button_subs;
  std::map<std::string, std::string> _led_mode;
  bool _blink_phase = false;
  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr> _led_pubs;
  rclcpp::TimerBase::SharedPtr _led_timer;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr _state_pub;
  rclcpp::Publisher<std_msgs::msg::Empty>::SharedPtr _reset_pub;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr _press_sub;
  std::unique_ptr<ChildProcess> _stop_proc;
  rclcpp::TimerBase::SharedPtr _stop_timer;
  std::unique_ptr<ChildProcess> _program;
  /// The user program's process group (its first process id), kept after that process has
  /// been reaped until no other member is left; 0 when there is none.
  pid_t _program_group = 0;
  /// Whether the program's processes are held stopped (SIGSTOP), from a Reset or a Stop on.
  bool _program_frozen = false;
  /// While a frozen program runs to take a signal: when it is frozen again.
  std::optional<double> _thawed_until;
  /// Freezes the program again at the end of the grace; made at construction, armed by reset().
  rclcpp::TimerBase::SharedPtr _refreeze_timer;
  rclcpp::TimerBase::SharedPtr _program_timer;
  rclcpp::TimerBase::SharedPtr _start_timeout_timer;
  double _boot_started = 0.0;
  rclcpp::TimerBase::SharedPtr _boot_timer;

private:
  rclcpp::TimerBase::SharedPtr timer(double period_s, void (PanelSupervisorNode::*tick)());
  void boot_failure(bool timer_cancelled, const std::string & what);
  /// Once the user program's own process has ended: sweeps what it left running (the rest of
  /// its group and what it started outside the group) after a moment's grace.
  void end_program_leftovers();
  /// Ends every process of the program's group `group` and every process the program started
  /// outside it, its own process included, and forgets the group. Nothing is left once the
  /// group is gone and a look finds no process of the program: what ends by itself within
  /// `grace` ends the sweep quietly. Else every process a look finds is stopped, so that none
  /// can start another, until a look finds each of them stopped; then they and the group are
  /// killed until nothing is left, with one warning that counts them, and reaped.
  void sweep_program(pid_t group, std::chrono::milliseconds grace);
  /// Stops every process of the program (SIGSTOP to its group, then to each process a look
  /// finds running, until a look finds all of them stopped) and holds it frozen.
  void freeze_program();
  /// Signals the program as signal_program() does. A frozen program takes the signal only
  /// once continued: every process of it that does not ignore the signal is continued, to end
  /// by it or to run its handler, and whatever is left is frozen again PROGRAM_SIGNAL_GRACE_S
  /// later.
  void deliver_to_program(ChildProcess & program, int signal_number);
  /// The end of the grace: freezes again what a continue let run.
  void refreeze_program();
  enum class ProgramWait {exited, ran_out, abandoned};
  /// Waits at most `seconds` of the panel's clock for the program to end, reaping what it
  /// leaves meanwhile; a true `abandon` ends the wait.
  ProgramWait wait_for_program(
    ChildProcess & program, double seconds, const std::atomic<bool> * abandon);
  /// Sends the signal to the program's group and to every process of the program outside
  /// the group (what it started with setsid, say). Throws when the group cannot be signalled.
  void signal_program(ChildProcess & program, int signal_number);
  /// The live processes of the program whose group is `group`, from a fresh read of /proc:
  /// every live descendant of this process (which adopts the program's orphans) but the stop
  /// command and what runs below it, and any other live member of the group. Nothing when
  /// /proc cannot be read.
  std::optional<std::vector<ProcessEntry>> program_processes(pid_t group);
  /// The children whose handles reap them: the user program and the stop command.
  std::vector<pid_t> own_children();

  double reset_nav_timeout_s_ = 0.0;

  rclcpp::Clock::SharedPtr clock_;
};

/// `user_command_json` read: the argument list (empty for an empty text, a text that is not
/// JSON, and every empty or false value), and, for a true value that is not an array of texts,
/// why it cannot be run (the list then stays empty and starting the program from it fails).
struct UserCommand
{
  std::vector<std::string> argv;
  std::string error;
};
UserCommand parse_user_command(const std::string & json_text);

/// The main loop and wind-down of the program on a node already made: spins the node one step
/// (at most 0.1 s) at a time while ROS is ok and no exit code is set, then takes the exit code,
/// calls shutdown_program(), destroys the node and shuts ROS down, each step on its own. Returns
/// the exit code; a failure that escaped a spin step is thrown again after the wind-down. While
/// shutdown_program() waits, SIGINT only ends that wait.
int run_panel(std::shared_ptr<PanelSupervisorNode> node);

}  // namespace korvane_control
