// The Windows form of the GUI's "start on system login" setting: a shell link
// in the user's Startup folder, one per chain. These are the Windows bodies
// of GUIUtil::readAutostartEntry and GUIUtil::writeAutostartEntry, with the
// chain name (the option manager's) passed in.
#ifndef VORN_COMPAT_WIN32_AUTOSTART_H
#define VORN_COMPAT_WIN32_AUTOSTART_H

#include <fs.h>

#include <string>

/** "Vorn.lnk" (main), "Vorn (testnet).lnk" (test) or "Vorn (<chain>).lnk" in the Startup folder. */
fs::path StartupLinkLocation(const std::string& chain);

/** Whether the chain's start-up link exists. */
bool ReadStartupLink(const std::string& chain);

/**
 * Removes the chain's start-up link, then with on writes a new one that
 * starts the running program minimised on that chain ("-min -chain=<chain>").
 * False when the link could not be written; the setting then reads as off.
 */
bool WriteStartupLink(const std::string& chain, bool on);

#endif // VORN_COMPAT_WIN32_AUTOSTART_H
