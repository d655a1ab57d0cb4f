// The GUI test harness: screenshots, event-processing waits, per-case home
// directories and an in-process regtest node.
#ifndef VORN_QT_TEST_UTIL_H
#define VORN_QT_TEST_UTIL_H

#include <fs.h>
#include <outputtype.h>
#include <support/allocators/secure.h>

#include <univalue.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

class QFont;
class QPixmap;
class QTextCodec;
class QWidget;

namespace interfaces {
class Node;
class Wallet;
class WalletClient;
} // namespace interfaces

namespace qt_test {

/** Saves the widget's grab() as test-artifacts/qt/<name>.png in the build tree; the file's path, empty on failure. */
QString SaveScreenshot(QWidget* widget, const QString& name);
/** Saves a picture (a grab of the screen, for instance) the same way. */
QString SaveScreenshot(const QPixmap& picture, const QString& name);

/**
 * Whether the font, as it is drawn, gives every character an address or an
 * amount can hold the same advance. Font files differ in what they declare
 * about their pitch; this is what a reader sees.
 */
bool DrawsFixedPitch(const QFont& font);

/** Processes Qt events until the condition holds; false when the time runs out first. */
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds{20});

/** Sets the locale's 8-bit encoding (a codec name such as "ISO-8859-1") for its scope. */
class LocaleCodec
{
public:
    explicit LocaleCodec(const char* name);
    ~LocaleCodec();
    LocaleCodec(const LocaleCodec&) = delete;
    LocaleCodec& operator=(const LocaleCodec&) = delete;

private:
    QTextCodec* m_saved;
};

/**
 * The node of this process: a regtest node started in process through
 * interfaces::MakeNodeInterface, in its own temporary data directory, without
 * RPC server, with a dust relay fee rate of 10000
 * tovranis per kvB (not the default, so that tests see the node's own rate).
 * It accepts peers on 127.0.0.1 at p2pPort() but opens no connection of its
 * own, so it has peers only when a test connects them.
 * Start-up runs once per process, on a thread of its own while the GUI
 * thread processes events; the node stops when the test program ends.
 */
class RegtestNode
{
public:
    /** The node, started on first use; throws std::runtime_error with the node's messages when it cannot start. */
    static RegtestNode& Get();
    /** Stops the node when one was started (the test program's end). */
    static void StopIfStarted();

    interfaces::Node& node();
    const fs::path& dataDir() const;
    /** The port on 127.0.0.1 where the node takes peer connections. */
    int p2pPort() const;
    /** Runs a command through the node interface's RPC dispatch. */
    UniValue Rpc(const std::string& method, const UniValue& params);
    /** Mines blocks to a fixed address with "generatetoaddress". */
    void Mine(int blocks);
    int Height();
    /** Mines blocks to the given address text with "generatetoaddress". */
    void MineTo(int blocks, const std::string& address);
    /**
     * Mines blocks to the address as a miner must past MWEB activation: the
     * block at height 331 pays a peg-in wallet, which sends a peg-in before
     * block 432, the first MWEB block, is mined. The new block hashes.
     */
    UniValue Generate(int blocks, const std::string& address);

    /** The node's wallet client. */
    interfaces::WalletClient& walletClient();
    /**
     * Creates and loads a wallet through the wallet client, with the given
     * wallet flags (encrypted and locked when a passphrase is given); throws
     * std::runtime_error with the wallet's error when it cannot.
     */
    std::unique_ptr<interfaces::Wallet> CreateWallet(const std::string& name, const SecureString& passphrase = {},
                                                     uint64_t flags = 0);
    /** Loads an existing wallet through the wallet client; throws std::runtime_error on failure. */
    std::unique_ptr<interfaces::Wallet> LoadWallet(const std::string& name);
    /** A new receiving address of the wallet, as text; throws when the wallet gives none. */
    std::string NewAddress(interfaces::Wallet& wallet, OutputType type = OutputType::BECH32,
                           const std::string& label = "");
    /**
     * Mines blocks to a new address of the wallet, then 100 blocks elsewhere
     * so that their rewards mature, and waits until the wallet has processed
     * the tip. Throws when the wallet does not catch up.
     */
    void Fund(interfaces::Wallet& wallet, int blocks = 1);
    /** Mines until MWEB is active at the tip (height 432 on regtest); does nothing when it is. */
    void ActivateMweb();
    /** Processes events until the wallet has processed the node's tip; false when the time runs out. */
    bool WaitForWalletSync(interfaces::Wallet& wallet);

    ~RegtestNode();

private:
    /** use(the wallet's RPC path) with the peg-in wallet loaded; unloaded again when it was not loaded before. */
    std::string WithPegInWallet(const std::function<std::string(const std::string& uri)>& use);

    RegtestNode();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qt_test

/** Lets GoogleTest print texts in failure messages (found by argument-dependent lookup). */
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

#endif // VORN_QT_TEST_UTIL_H
