#include "core/host.h"

#include "base/worker.h"
#include "core/reader.h"
#include "secure/sv1_selftest.h"
#include "ui/autostart.h"
#include "ui/firewall_advice.h"

std::unique_ptr<Host> Host::make(Platform& p, Clock& c, HostOptions o) {
  // The log exists before the identity so what loading it says reaches the activity
  // history (the file opens later, in run).
  auto log = std::make_unique<HostLog>(c);
  auto id = hostIdentity::loadIdentity(p, c, *log);
  if (!id) {
    p.system().writeStderr("SV1: no host identity\n");
    return nullptr;
  }
  return std::unique_ptr<Host>(new Host(p, c, o, std::move(log), std::move(*id)));
}

Host::Host(Platform& p, Clock& c, HostOptions o, std::unique_ptr<HostLog> hostLog,
           std::unique_ptr<hostIdentity> id)
    : platform(p),
      clock(c),
      options(o),
      logOwner_(std::move(hostLog)),
      log(*logOwner_),
      identity(std::move(id)),
      setup(p, log, [this] { return identity->anyPaired(); }),
      notes(setup),
      pairing(p, c, log),
      telemetry(c, log),
      routes(&telemetry),
      mdnsBrowsing_(o.castBrowsing ? nullptr : makeMdnsBrowsing()),
      unauthLines(o.unauthLineBudget),
      page_(builtInPage(), [this](std::string_view name) { return isOwnLocalName(hostName_, name); }),
      spine_{log, c, p.system(), *identity, pairing, routes, unauthLines, *this, page_},
      server(log, c, o.limits, [this](connState& conn, ConnInput& in) { servePhonePort(spine_, conn, in); }),
      windowContent(p.images()),
      pairingWindow(p.windows(), pairing, [this] { return notes.hostSessionOpen(); }, log,
                    [this] { return pageAddress(); }),
      about(p.windows(), windowContent, log),
      wizard(
          p.windows(), log, [this] { return notes.setupPhoneReached(); },
          [this](std::function<void()> changed) { notes.setupOnChange(std::move(changed)); },
          [this] { pairingWindow.show(); }, [this] { return repairFirewall(); }),
      trayMenu(p.tray(), *identity, pairing, log, trayActions()) {
  makeServices();
  // The clean-up order is the order of the steps, whoever registers first.
  for (const auto& s : services_.all()) s->registerRoutes(routes);
  offerDesktopSetup();
}

void Host::offerDesktopSetup() {
  if (FirewallCheck* check = platform.firewallCheck())
    wizard.setFirewallAdvice(
        [this, check] {
          const uint16_t port = listenPort();
          return firewallAdvice(check->check(port), port);
        },
        [this](const std::string& text) { copyToClipboard(text); }, [this] { return pageAddress(); });
  if (platform.startsFromXdgAutostart())
    wizard.setAutostart([this] { return autostartOn(platform.folders().roamingConfig()); },
                        [this](bool on) { setStartAtLogin(on); });
}

std::string Host::pageAddress() {
  return builtInPage().empty() ? std::string() : phonePageAddress(server.listenPort());
}

void Host::copyToClipboard(const std::string& text) {
  Clipboard& clip = platform.clipboard();
  // Busy means another program holds it this instant; the user can click again.
  if (!clip.open()) {
    log.logf("The clipboard is busy: the command was not copied");
    return;
  }
  const bool copied = clip.empty() && clip.setText(text);
  clip.close();
  if (!copied) log.logf("The command could not be put on the clipboard");
}

void Host::setStartAtLogin(bool on) {
  Result<std::string> exe = platform.shell().executablePath();
  Status st = exe ? setAutostart(platform.folders().roamingConfig(), *exe, on) : Status(exe.error());
  if (!st)
    log.logf("Start at login could not be %s: %s", on ? "turned on" : "turned off", st.error().c_str());
  else
    log.logf("Start at login: %s", on ? "on" : "off");
}

void Host::makeServices() {
  Platform& p = platform;
  services_.make<InputService>(p.input(), p.control(), clock, log);
  services_.make<VitalsService>(p.control(), clock, log);
  services_.make<ClipboardService>(p, log);
  services_.make<ScreenViewService>(p.screen(), p.input(), clock, log);
  services_.make<EdgeService>(p.screen(), p.input(), clock);
  // One host-wide overlay: its thread and hidden surface run from start to stop.
  services_.make<Overlay>(p.overlay(), clock);
  services_.make<CastService>(options.castBrowsing ? *options.castBrowsing : *mdnsBrowsing_, p.control(),
                              p.display(), clock, log, castLinks());
}

Host::~Host() { stop(); }

int Host::run() {
  log.open(platform);
  platform.useLog(&log);
  // Said once, where a person starting the host from a terminal looks too.
  for (const std::string& note : platform.notesAtStart()) {
    log.logf("%s", note.c_str());
    platform.system().writeStderr(note + "\n");
  }
  // Informational only: the verdict is in the log and the host starts either way.
  (void)sv1SelfTest(log);
  telemetry.start();
  if (!startServer()) return 1;
  // An installer replacing the program asks this way; the host goes as at the tray's Quit.
  platform.shell().watchQuitRequests([this] {
    log.logf("Another program of this user asked the host to quit");
    trayMenu.requestQuit();
  });
  if (setup.needsSetup()) wizard.show();
  // Returns at "Quit" (or, natively, Ctrl+C).
  trayMenu.run(listenPort());
  stop();
  return 0;
}

Status Host::startServer() {
  Status st = server.listen(options.port);
  if (!st) {
    log.logf("Could not listen: %s", st.error().c_str());
    return st;
  }
  Result<std::string> name = platform.system().hostName();
  hostName_ = name ? *name : std::string();
  if (options.advertise) {
    // Registers and then watches the network on a thread of its own.
    auto a = startAdvertising(clock, log, hostName_, server.listenPort());
    std::lock_guard<std::mutex> lk(advertiserMu_);
    advertiser_ = std::move(a);
  }
  log.logf("Solvaray Host running. Listening on port %d, advertising %s.", static_cast<int>(server.listenPort()),
           protocol::kServiceType);
  if (!builtInPage().empty()) {
    std::string address = phonePageAddress(server.listenPort());
    if (!address.empty()) {
      // Where a person starting the host from a terminal looks first.
      std::string line = "Phone page: open " + address + " on a phone's browser on this network";
      log.logf("%s", line.c_str());
      platform.system().writeStderr(line + "\n");
    }
  }
  server.startAccepting();
  for (const auto& s : services_.all()) s->start();
  return Status::ok();
}

void Host::stop() {
  // No ask from outside reaches a host that is going.
  platform.shell().watchQuitRequests(nullptr);
  // Withdraw from the network first, so phones stop finding a host that is going away.
  std::shared_ptr<Advertiser> a;
  {
    std::lock_guard<std::mutex> lk(advertiserMu_);
    a = std::move(advertiser_);
  }
  // Cancels a registration in progress rather than waiting out its probes.
  if (a) stopAdvertising(*a);
  a.reset();
  // While the phones are still connected, so they hear what ends (a cast).
  for (auto it = services_.all().rbegin(); it != services_.all().rend(); ++it) (*it)->stop();
  // What a phone starts after this ends with it, in its close hooks.
  server.stop();
  telemetry.stop();
  windowCloser_.stop();
  closeWindows();
  log.activity().hide();
  // The platform outlives the host and its log.
  platform.useLog(nullptr);
}

TrayActions Host::trayActions() {
  TrayActions a;
  a.showPairingWindow = [this] { pairingWindow.show(); };
  a.showSetupWizard = [this] { wizard.show(); };
  a.reAdvertise = [this] { reAdvertise(); };
  a.repairFirewall = [this] { return repairFirewall(); };
  // Where the system asks nothing about the firewall, there are no rules of ours to rewrite:
  // the item shows what the wizard found, and the command that allows the port.
  if (platform.firewallCheck()) {
    a.repairFirewall = [this] {
      wizard.showFirewallStep();
      return Status::ok();
    };
    a.repairFirewallTip = "Check whether this PC's firewall lets phones in, and how to allow them";
  }
  a.activityVisible = [this] { return log.activity().visible(); };
  a.showActivity = [this] { log.activity().show(platform.console()); };
  a.hideActivity = [this] { log.activity().hide(); };
  a.showAbout = [this] { about.show(); };
  a.stopCasting = [this] { service<CastService>().stopCasting(); };
  // Taking a window or the tray icon off the screen can take the system a while (two
  // seconds each under Wine without a window manager): the windows close while the tray
  // takes its icon down, not after.
  a.quitting = [this] { windowCloser_.start([this](const StopSignal&) { closeWindows(); }); };
  return a;
}

void Host::closeWindows() {
  // Side by side, for the same reason.
  Worker pairingClose([this](const StopSignal&) { pairingWindow.close(); });
  Worker aboutClose([this](const StopSignal&) { about.closeAll(); });
  wizard.close();
}

CastSessionLinks Host::castLinks() {
  CastSessionLinks l;
  l.sendKey = [this](uint16_t vk, bool up) { service<InputService>().sendVK(vk, up); };
  l.trayCastUpdate = [this](bool on, const std::string& name) { trayMenu.castUpdate(on, name); };
  return l;
}

void Host::reAdvertise() {
  std::shared_ptr<Advertiser> a;
  {
    std::lock_guard<std::mutex> lk(advertiserMu_);
    a = advertiser_;
  }
  if (a) ::reAdvertise(*a);
}

Status Host::repairFirewall() { return ::repairFirewall(platform.shell(), platform.folders(), log); }
