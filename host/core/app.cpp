/*
 * Carries calls on windows and on the application over to the thread that runs the event loop, and
 * holds the thread and task machinery beside it. Window and AppHandle hold little more than a
 * shared AppCore; their methods wrap the work in a closure that run_op or run_query hands to the
 * core's Backend. Page commands arrive as Invocation objects, which check their arguments and pass
 * on a single answer. Tasks go to a pool of detached workers that share one locked queue, while
 * spawn_thread gives a handle that can be joined. Shutdown ends in exit_process, which runs the
 * services' exit hooks before the process stops.
 */
#include "host/core/app.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/core/backend.h"

// POSIX leaves this declaration to the program; passing it to posix_spawn gives child processes
// this process's environment.
extern char** environ;

namespace host {
namespace {

Error loop_gone() { return Error(kLoopGone); }

// A window action: at once on the loop thread; from any other thread, queued
// in call order without waiting (the status says only whether it was queued).
Status run_op(const std::shared_ptr<AppCore>& core, std::function<Status(Backend&)> op) {
  // The queued closure holds a plain reference to the backend and no share of the core, so the
  // backend must outlive whatever is posted to it.
  Backend& b = *core->backend;
  if (b.is_loop_thread()) return op(b);
  // Behind a shared_ptr, a copy of the posted closure copies one pointer and not the label, title
  // or script that the action captured.
  auto shared = std::make_shared<std::function<Status(Backend&)>>(std::move(op));
  if (!b.post([&b, shared] { (void)(*shared)(b); })) return loop_gone();
  return {};
}

// A query: at once on the loop thread; from any other thread, run on the loop
// while the caller waits for its answer.
template <class T>
Result<T> run_query(const std::shared_ptr<AppCore>& core, std::function<Result<T>(Backend&)> q) {
  // A failed result can come from `q` itself or from a loop that stopped first. A caller that must
  // tell the two apart has to carry q's own error inside the value, as open_uri does.
  Backend& b = *core->backend;
  return call_on_loop<T>(b, [&b, q = std::move(q)] { return q(b); });
}

}  // namespace

// ---- Window ----
Status Window::show() const { return run_op(core_, [l = label_](Backend& b) { return b.show(l); }); }
// The label is captured by copy, here and in the other actions: from another thread the closure
// may run after this call has returned and the Window object is gone.
Status Window::hide() const { return run_op(core_, [l = label_](Backend& b) { return b.hide(l); }); }
Status Window::unminimize() const { return run_op(core_, [l = label_](Backend& b) { return b.unminimize(l); }); }
Status Window::minimize() const { return run_op(core_, [l = label_](Backend& b) { return b.minimize(l); }); }
Status Window::set_focus() const { return run_op(core_, [l = label_](Backend& b) { return b.set_focus(l); }); }
Status Window::set_fullscreen(bool on) const {
  return run_op(core_, [l = label_, on](Backend& b) { return b.set_fullscreen(l, on); });
}
Status Window::set_title(std::string title) const {
  return run_op(core_, [l = label_, t = std::move(title)](Backend& b) { return b.set_title(l, t); });
}
Status Window::maximize() const { return run_op(core_, [l = label_](Backend& b) { return b.maximize(l); }); }
Status Window::set_maximizable(bool on) const {
  return run_op(core_, [l = label_, on](Backend& b) { return b.set_maximizable(l, on); });
}
Status Window::set_resizable(bool on) const {
  return run_op(core_, [l = label_, on](Backend& b) { return b.set_resizable(l, on); });
}
Status Window::close() const {
  // run_op would close at once on the loop thread, so this posts directly. The backend's own
  // outcome is dropped, and success means only that the request was queued.
  Backend& b = *core_->backend;
  if (!b.post([&b, l = label_] { (void)b.close(l); })) return loop_gone();
  return {};
}
Result<bool> Window::is_fullscreen() const {
  return run_query<bool>(core_, [l = label_](Backend& b) { return b.is_fullscreen(l); });
}
Result<bool> Window::is_maximizable() const {
  return run_query<bool>(core_, [l = label_](Backend& b) { return b.is_maximizable(l); });
}
Status Window::eval_script(std::string script) const {
  return run_op(core_, [l = label_, s = std::move(script)](Backend& b) { return b.eval_script(l, s); });
}
Status Window::with_native_webview(std::function<void(NativeWebview&)> fn) const {
  // From another thread `fn` runs after this call returns, so it must own what it captures;
  // references to the caller's locals would dangle.
  return run_op(core_, [l = label_, fn = std::move(fn)](Backend& b) { return b.with_native_webview(l, fn); });
}
Status Window::listen_window_events(std::function<void(const WindowEvent&)> listener) const {
  Backend& b = *core_->backend;
  auto shared = std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener));
  if (!b.post([&b, l = label_, shared] { (void)b.listen_window_events(l, *shared); })) return loop_gone();
  return {};
}
AppHandle Window::app_handle() const { return AppHandle(core_); }

Status Webview::eval_script(std::string script) const { return owner_window().eval_script(std::move(script)); }
AppHandle Webview::app_handle() const { return AppHandle(core_); }

// ---- Invocation ----
Invocation::Invocation(std::string command, nlohmann::json args, std::string window_label, std::string webview_label,
                       acl::PageOrigin origin, Reply reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      origin_(std::move(origin)),
      reply_(std::move(reply)),
      answered_(std::make_shared<bool>(false)) {}

// The result is a view into command_, valid while this Invocation lives unchanged. For
// "plugin:store|get" the 7 characters of "plugin:" are cut and "store" is what stands before the
// bar. Without a bar, as in "plugin:store", both service() and name() are empty.
std::string_view Invocation::service() const {
  std::string_view c = command_;
  if (!c.starts_with("plugin:")) return {};
  c.remove_prefix(7);
  auto bar = c.find('|');
  return bar == std::string_view::npos ? std::string_view{} : c.substr(0, bar);
}

// The first bar splits the command, so later bars stay in the name: "plugin:store|a|b" gives
// "a|b". The prefix need not be cut here, since it holds no bar itself.
std::string_view Invocation::name() const {
  std::string_view c = command_;
  if (!c.starts_with("plugin:")) return {};
  auto bar = c.find('|');
  return bar == std::string_view::npos ? std::string_view{} : c.substr(bar + 1);
}

void Invocation::resolve(nlohmann::json value) {
  // Copies of an Invocation share this flag, so an answer given through one copy silences the
  // others. It is set before reply_ is called, so a reply that comes back here to answer again is
  // ignored.
  if (*answered_) return;
  *answered_ = true;
  if (reply_) reply_(true, std::move(value));
}

void Invocation::reject(std::string error) {
  if (*answered_) return;
  *answered_ = true;
  // The error text travels as a JSON string, because both outcomes use the same reply signature
  // and differ in the `ok` argument.
  if (reply_) reply_(false, nlohmann::json(std::move(error)));
}

std::string Invocation::invalid_args(std::string_view key, std::string_view reason) const {
  // A service command is named without its prefix: "plugin:store|get" appears as `get`. When
  // name() is empty, the whole command string is used.
  std::string cmd = name().empty() ? command_ : std::string(name());
  return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + std::string(reason);
}

namespace {
// Describes a value for the "invalid type" messages. Scalars show their content, so 5 gives
// "integer `5`"; arrays and objects give just their kind, which keeps large arguments out of the
// error text.
std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() adds the double quotes and escapes, so no backticks are put around a string.
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}
}  // namespace

Result<nlohmann::json> Invocation::json_arg(std::string_view key) const {
  std::string cmd = name().empty() ? command_ : std::string(name());
  const nlohmann::json& args = args_.get();
  // Arguments that are not an object are reported like a missing key; the is_object test comes
  // first and guards the lookup. A key that is present with the value null passes here, and
  // string_arg or bool_arg then rejects it as "invalid type: null".
  if (!args.is_object() || !args.contains(std::string(key)))
    return Error(invalid_args(key, "command " + cmd + " missing required key " + std::string(key)));
  return args.at(std::string(key));
}

Result<std::string> Invocation::string_arg(std::string_view key) const {
  auto v = json_arg(key);
  if (!v.ok()) return v.error();
  // There is no conversion between types: the number 5 for a string argument fails with "invalid
  // type: integer `5`, expected a string".
  if (!v->is_string()) return Error(invalid_args(key, "invalid type: " + json_kind(*v) + ", expected a string"));
  return v->get<std::string>();
}

Result<bool> Invocation::bool_arg(std::string_view key) const {
  auto v = json_arg(key);
  if (!v.ok()) return v.error();
  if (!v->is_boolean()) return Error(invalid_args(key, "invalid type: " + json_kind(*v) + ", expected a boolean"));
  return v->get<bool>();
}

// ---- Builder ----
AppBuilder& AppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
  plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
  setup_hook = hook;
  return *this;
}
AppBuilder& AppBuilder::set_page_load_hook(PageLoadHook hook) {
  page_load_hook = hook;
  return *this;
}
AppBuilder& AppBuilder::set_invoke_handler(InvokeHandler handler) {
  invoke_handler = handler;
  return *this;
}
AppBuilder new_app_builder() { return AppBuilder{}; }

// ---- Threads ----
struct ThreadHandle::State {
  pthread_t thread{};
  // Emptied by the thread once it has run, so captured objects do not live on for as long as a
  // handle keeps this state.
  std::function<void()> body;
  std::string name;
  // A plain bool is enough: the thread writes it before it ends, and join() reads it after
  // pthread_join, which orders the two. Exceptions other than Panic set it too.
  bool panicked = false;
  // A pthread may be joined or detached once only. This turns false at whichever comes first, and
  // later calls then leave the thread alone.
  bool joinable = true;
};

namespace {
// Runs the body of a thread or task: a panic (reported already) or any other
// exception (reported here) ends only that body. False when it did not finish.
bool run_body(const std::function<void()>& body) {
  const char* who = thread_name().empty() ? "<unnamed>" : thread_name().c_str();
  try {
    body();
    return true;
  } catch (const Panic&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' ended by an exception: %s\n", who, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' ended by an unknown exception\n", who);
  }
  std::fflush(stderr);
  return false;
}

void* thread_main(void* arg) {
  // The new thread receives a heap-allocated shared_ptr and takes its own share of the state
  // before freeing the holder. The state therefore survives a ThreadHandle that is detached or
  // destroyed while the body still runs.
  auto* holder = static_cast<std::shared_ptr<ThreadHandle::State>*>(arg);
  std::shared_ptr<ThreadHandle::State> s = *holder;
  delete holder;
  if (!s->name.empty()) {
    set_thread_name(s->name);
    // Linux accepts at most 15 characters plus the terminator and rejects a longer name outright,
    // so it is cut here; panic reports still show the full name.
    pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
  }
  if (!run_body(s->body)) s->panicked = true;
  s->body = nullptr;
  return nullptr;
}
}  // namespace

ThreadHandle::ThreadHandle(ThreadHandle&& o) noexcept : state_(std::move(o.state_)) {}
ThreadHandle& ThreadHandle::operator=(ThreadHandle&& o) noexcept {
  if (this != &o) {
    // The thread held so far must be released before its state is replaced, or it would stay
    // neither joined nor detached. The self-assignment test keeps a handle from detaching its own
    // thread.
    detach();
    state_ = std::move(o.state_);
  }
  return *this;
}
ThreadHandle::~ThreadHandle() { detach(); }

bool ThreadHandle::join() {
  // False also covers an empty or moved-from handle and a thread already joined or detached, so it
  // does not by itself prove a panic.
  if (!state_ || !state_->joinable) return false;
  pthread_join(state_->thread, nullptr);
  state_->joinable = false;
  return !state_->panicked;
}

void ThreadHandle::detach() {
  if (state_ && state_->joinable) {
    pthread_detach(state_->thread);
    state_->joinable = false;
  }
}

Result<ThreadHandle> spawn_thread(std::function<void()> body, std::string name, std::size_t stack_size) {
  auto s = std::make_shared<ThreadHandle::State>();
  s->body = std::move(body);
  s->name = std::move(name);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size) {
    // The pthread functions return the error number and do not set errno, hence strerror(rc). A
    // size below the system's minimum ends here, before a thread exists.
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return Error(std::string("cannot set the thread's stack size: ") + std::strerror(rc));
    }
  }
  auto* holder = new std::shared_ptr<ThreadHandle::State>(s);
  // The thread may be running before s->thread has been filled in, which is why thread_main uses
  // pthread_self() and never reads that field.
  int rc = pthread_create(&s->thread, &attr, thread_main, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so nobody else will free the holder; after a successful start it
    // belongs to thread_main.
    delete holder;
    return Error(std::string("cannot create thread: ") + std::strerror(rc));
  }
  return ThreadHandle(s);
}

// ---- Runtime ----
// Workers start when tasks need them, up to the pool's size: a run that
// spawns one task at start-up has one worker, not a pool of idle threads
// made while the program is still starting.
struct Runtime::Impl {
  // Guards the queue, the counters and `stop`. Workers hold a share of this struct, so it outlives
  // the Runtime while they still run.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  unsigned max_workers = 0;
  unsigned workers = 0;  // started
  unsigned idle = 0;     // waiting for a task
  bool stop = false;
};

Runtime::Runtime(unsigned workers) : impl_(std::make_shared<Impl>()) { impl_->max_workers = workers; }

Runtime::~Runtime() {
  std::lock_guard lock(impl_->mu);
  // Does not wait for the workers: one that is busy finishes its current task and then sees
  // `stop`. Tasks still in the queue are dropped without being run.
  impl_->stop = true;
  impl_->cv.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(task));
  // The queue already includes the new task, so a worker is added only when waiting tasks
  // outnumber idle workers. With one idle worker, a first task gives 1 > 1 and starts nobody; a
  // second one queued before that worker wakes gives 2 > 1 and starts another, if the limit
  // allows.
  if (impl_->queue.size() > impl_->idle && impl_->workers < impl_->max_workers) {
    try {
      std::thread([impl = impl_] {
        set_thread_name("async-runtime-worker");
        pthread_setname_np(pthread_self(), "async-worker");
        std::unique_lock lock(impl->mu);
        for (;;) {
          // A woken worker still counts as idle until it holds the lock again, but its task is
          // then still queued too, so the comparison in spawn stays balanced.
          ++impl->idle;
          impl->cv.wait(lock, [&] { return impl->stop || !impl->queue.empty(); });
          --impl->idle;
          // Checked before the queue is read, so stopping takes precedence over tasks that are
          // still waiting.
          if (impl->stop) return;
          std::function<void()> task = std::move(impl->queue.front());
          impl->queue.pop_front();
          // The task runs without the lock, so other workers can proceed and the task may itself
          // call spawn.
          lock.unlock();
          (void)run_body(task);  // a panic or an exception ends only this task
          // Destroys the task's captures while the lock is still free; a destructor among them
          // that called spawn would otherwise deadlock on this mutex.
          task = nullptr;
          lock.lock();
        }
      }).detach();
      // Reached only if the thread was created, so a failed start does not use up a place in the
      // pool. Workers leave only on `stop`, so the count never goes down.
      ++impl_->workers;
    } catch (const std::system_error&) {
      // No thread now: the task waits for a worker that a later spawn starts.
    }
  }
  impl_->cv.notify_one();
}

// ---- AppHandle ----
std::optional<Window> AppHandle::find_window(std::string_view label) const {
  std::string l(label);
  auto has = run_query<bool>(core_, [l](Backend& b) -> Result<bool> { return b.has_window(l); });
  // A loop that no longer runs looks the same as an unknown label. The answer holds for the moment
  // of the query: the returned Window carries just the label, and the window may close before it
  // is used.
  if (!has.ok() || !*has) return std::nullopt;
  return Window(core_, l);
}

std::vector<Window> AppHandle::list_windows() const {
  auto labels = run_query<std::vector<std::string>>(
      core_, [](Backend& b) -> Result<std::vector<std::string>> { return b.window_labels(); });
  std::vector<Window> out;
  // If the loop is gone the list is simply empty; no error reaches the caller.
  if (labels.ok())
    for (auto& l : *labels) out.emplace_back(core_, l);
  return out;
}

void AppHandle::exit_app(int code) const {
  Backend& b = *core_->backend;
  if (b.is_loop_thread()) {
    b.request_exit(code);
    return;
  }
  // When the loop refuses the request nothing is left to act on it, so the calling thread runs the
  // exit hooks and ends the process itself.
  if (!b.post([&b, code] { b.request_exit(code); })) exit_process(core_, code);
}

void AppHandle::restart_app() const {
  // Start a fresh copy of the program, then end this one.
  std::vector<std::string> args = core_->process_args;
  if (!args.empty()) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    char buf[4096];
    ssize_t n = readlink(self.c_str(), buf, sizeof buf - 1);
    // readlink writes no terminator, so the string is built from the returned length. If the link
    // cannot be read, the first process argument serves as the path; posix_spawn does not search
    // PATH for it.
    std::string program = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : args[0];
    // argv points into the strings of `args`, which must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  }
  exit_process(core_, 0);
}

void AppHandle::prepare_for_exit() const {
  (void)run_query<bool>(core_, [](Backend& b) -> Result<bool> {
    // The `true` that follows is only a filler, since run_query needs a value; what matters is
    // that the caller waits until the preparation is done.
    b.prepare_for_exit();
    return true;
  });
}

void AppHandle::spawn_task(std::function<void()> task) const { core_->runtime->spawn(std::move(task)); }

Status AppHandle::spawn_process(const std::string& program, const std::vector<std::string>& args) const {
  // The program name becomes argv[0]. The list is completed before pointers into it are taken,
  // because growing it later could move the strings. Each argument reaches the child as it is,
  // with no shell to split or expand it.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // The "p" variant searches PATH when the name has no slash, so "ls" works as well as a full
  // path.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error("failed to start " + program + ": " + std::strerror(rc));
  // Reap the child when it ends; nobody waits for it.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Status AppHandle::open_uri(const std::string& uri) const {
  // The backend's own error already names the address; only a request that
  // never reached the loop is described here.
  auto r = run_query<std::optional<Error>>(core_, [uri](Backend& b) -> Result<std::optional<Error>> {
    auto s = b.open_uri(uri);
    // The backend's error is returned as a successful value, so that a failed outer result can
    // only mean trouble with reaching the loop.
    if (!s.ok()) return std::optional<Error>(s.error());
    return std::optional<Error>();
  });
  if (!r.ok()) return Error("failed to open " + uri + ": " + r.error().message);
  if (*r) return **r;
  return {};
}

int AppHandle::show_dialog(const MessageDialog& dialog) const {
  if (core_->backend->is_loop_thread()) panic("message dialogs must not be shown on the event-loop thread");
  // The default title goes into a copy, so the caller's dialog stays as it was.
  MessageDialog d = dialog;
  if (!d.title) d.title = core_->context.package_info.app_name;
  return core_->backend->show_dialog(d);
}

bool AppHandle::tray_icon_shown() const { return core_->backend->tray_icon_shown(); }

// True only for the first button, index 0. Another button, or -1 for none, counts as a refusal.
bool AppHandle::show_message_dialog(const MessageDialog& dialog) const { return show_dialog(dialog) == 0; }

Status AppHandle::build_tray_icon(TrayIconOptions tray_options) const {
  // The closure is mutable so that the options, with their icon, menu and handlers, can be moved
  // on to the backend; it can therefore run only once.
  auto r = run_query<bool>(core_, [tray_options = std::move(tray_options)](Backend& b) mutable -> Result<bool> {
    auto s = b.build_tray_icon(std::move(tray_options));
    if (!s.ok()) return s.error();
    return true;
  });
  if (!r.ok()) return r.error();
  return {};
}

Result<MenuItem> AppHandle::make_menu_item(MenuItem item) const {
  return run_query<MenuItem>(core_, [item = std::move(item)](Backend& b) { return b.make_menu_item(item); });
}

Result<Menu> AppHandle::make_menu(std::vector<MenuItem> items) const {
  return run_query<Menu>(core_, [items = std::move(items)](Backend& b) { return b.make_menu(items); });
}

Status AppHandle::create_window(const WindowOptions& options) const {
  // The bool carries no information: it lets an operation that yields only a Status go through
  // run_query, which needs a value type. The backend's error passes through unchanged.
  auto r = run_query<bool>(core_, [options](Backend& b) -> Result<bool> {
    auto s = b.create_window(options);
    if (!s.ok()) return s.error();
    return true;
  });
  if (!r.ok()) return r.error();
  return {};
}

std::vector<Plugin*> AppHandle::plugins() const {
  std::vector<Plugin*> out;
  // The pointers are borrowed from the core, which keeps ownership. The order is that of the
  // core's list, so service<S>() finds the first match in it.
  for (auto& p : core_->plugins) out.push_back(p.get());
  return out;
}
// This and the accessors below return references into the core, valid only while some handle keeps
// it alive.
const AppContext& AppHandle::context() const { return core_->context; }
const PackageInfo& AppHandle::package_info() const { return core_->context.package_info; }
const ConfigRecord& AppHandle::config() const { return core_->context.config; }
const std::vector<std::string>& AppHandle::process_args() const { return core_->process_args; }
Backend& AppHandle::backend() const { return *core_->backend; }

void exit_process(const std::shared_ptr<AppCore>& core, int code) {
  // The exchange lets one caller alone run the hooks, even if several threads exit at once or a
  // hook leads back here. With a null core there are none to run. Each hook has its own
  // catch_panic, so a panic in one service does not keep the next from being told.
  if (core && !core->exiting.exchange(true))
    for (auto& p : core->plugins) catch_panic([&] { p->on_exit(); });
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips static destructors and atexit handlers, so detached threads that still run do not
  // lose global objects under them. It need not write out stdio buffers either, hence the two
  // flushes before it.
  std::_Exit(code);
}

}  // namespace host
