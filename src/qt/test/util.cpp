#include <qt/test/util.h>

#include <chainparams.h>
#include <init_options.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <node/context.h>
#include <script/standard.h>
#include <test/util/node_child.h>
#include <test/util/tempdir.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/system.h>
#include <util/translation.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QPixmap>
#include <QTextCodec>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qt_test {

LocaleCodec::LocaleCodec(const char* name) : m_saved(QTextCodec::codecForLocale())
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
}

LocaleCodec::~LocaleCodec()
{
    QTextCodec::setCodecForLocale(m_saved);
}

QString SaveScreenshot(const QPixmap& picture, const QString& name)
{
    const QString dir = QString(VORN_QT_ARTIFACT_DIR);
    if (picture.isNull() || !QDir().mkpath(dir)) return QString();
    const QString path = dir + QString("/") + name + QString(".png");
    return picture.save(path, "PNG") ? path : QString();
}

bool DrawsFixedPitch(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const QString sample("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ .:-");
    const qreal advance = metrics.horizontalAdvance(sample.at(0));
    if (advance <= 0) return false;
    for (const QChar c : sample) {
        if (metrics.horizontalAdvance(c) != advance) return false;
    }
    return true;
}

QString SaveScreenshot(QWidget* widget, const QString& name)
{
    return SaveScreenshot(widget->grab(), name);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // Sanitized builds run several times slower: VORN_TIMEOUT_FACTOR stretches every wait.
    double factor = 1.0;
    if (const char* text = std::getenv("VORN_TIMEOUT_FACTOR")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value >= 1.0) factor = value;
    }
    const auto limit = static_cast<qint64>(static_cast<double>(timeout.count()) * factor);
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

namespace {
std::unique_ptr<RegtestNode> g_regtest_node;
// Start-up runs once per process: a failed start is reported again, not retried.
std::string g_start_error;

// A witness key-hash address of regtest that the mined coins go to.
std::string MiningAddress()
{
    return DestinationToString(WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x5a))));
}
} // namespace

struct RegtestNode::Impl {
    TempDir dir;
    NodeContext context;
    std::unique_ptr<interfaces::Node> node;
    std::unique_ptr<interfaces::Handler> message_box;
    std::mutex messages_mutex;
    std::string messages;
    bool started{false};
    int p2p_port{0};
};

RegtestNode::RegtestNode() : m_impl(std::make_unique<Impl>())
{
    std::vector<std::string> args = node_child::RegtestArgs(fs::PathToString(m_impl->dir.path()));
    m_impl->p2p_port = node_child::FreePort();
    for (std::string& arg : args) {
        if (arg == "-listen=0") arg = "-listen=1";
    }
    args.push_back("-bind=127.0.0.1:" + std::to_string(m_impl->p2p_port));
    // The onion-service target too: by default it is the network's fixed port.
    args.push_back("-bind=127.0.0.1:" + std::to_string(node_child::FreePort()) + "=onion");
    args.push_back("-printtoconsole=0");
    args.push_back("-dustrelayfee=0.0001");
    std::vector<const char*> argv{"vorn-qt"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());

    SetupServerArgs(m_impl->context);
    std::string error;
    if (!g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) {
        throw std::runtime_error("regtest node options: " + error);
    }
    SelectChainParams(g_option_manager.SelectedChainName());

    m_impl->node = interfaces::MakeNodeInterface(&m_impl->context);
    Impl* impl = m_impl.get();
    m_impl->message_box = m_impl->node->onMessageBox([impl](const bilingual_str& message, const std::string&, unsigned int) {
        std::lock_guard<std::mutex> lock(impl->messages_mutex);
        impl->messages += message.original + "\n";
        return false;
    });
    m_impl->node->initLogging();
    m_impl->node->initParameterInteraction();

    // Start-up runs off the GUI thread, as the GUI's worker runs it.
    interfaces::Node* node = m_impl->node.get();
    std::future<bool> started = std::async(std::launch::async, [node] {
        interfaces::BlockAndHeaderTipInfo tip_info;
        return node->runBaseInit() && node->runMainInit(&tip_info);
    });
    while (started.wait_for(std::chrono::milliseconds{10}) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    m_impl->started = started.get();
    if (!m_impl->started) {
        m_impl->node->runShutdown();
        std::lock_guard<std::mutex> lock(m_impl->messages_mutex);
        throw std::runtime_error("regtest node did not start: " + m_impl->messages);
    }
}

RegtestNode::~RegtestNode()
{
    if (m_impl->started) m_impl->node->runShutdown();
}

RegtestNode& RegtestNode::Get()
{
    if (!g_start_error.empty()) throw std::runtime_error(g_start_error);
    if (!g_regtest_node) {
        try {
            g_regtest_node.reset(new RegtestNode());
        } catch (const std::exception& e) {
            g_start_error = e.what();
            throw;
        }
    }
    return *g_regtest_node;
}

void RegtestNode::StopIfStarted()
{
    g_regtest_node.reset();
}

interfaces::Node& RegtestNode::node()
{
    return *m_impl->node;
}

const fs::path& RegtestNode::dataDir() const
{
    return m_impl->dir.path();
}

int RegtestNode::p2pPort() const
{
    return m_impl->p2p_port;
}

UniValue RegtestNode::Rpc(const std::string& method, const UniValue& params)
{
    return m_impl->node->runRpc(method, params, "");
}

void RegtestNode::Mine(int blocks)
{
    Generate(blocks, MiningAddress());
}

namespace {
// The first MWEB block's HogEx must spend a peg-in: this wallet's coin, mined
// early enough to be mature there, funds one.
const std::string PEGIN_WALLET = "activation-pegin";
constexpr int MWEB_ACTIVATION_HEIGHT = 432;
constexpr int PEGIN_COIN_HEIGHT = MWEB_ACTIVATION_HEIGHT - 100 - 1;

UniValue RpcParams(std::vector<UniValue> values)
{
    UniValue params(UniValue::VARR);
    for (UniValue& v : values) params.push_back(std::move(v));
    return params;
}
} // namespace

std::string RegtestNode::WithPegInWallet(const std::function<std::string(const std::string& uri)>& use)
{
    bool loaded = false;
    const UniValue wallets = Rpc("listwallets", UniValue(UniValue::VARR));
    for (const UniValue& name : wallets.getValues()) loaded |= name.get_str() == PEGIN_WALLET;
    if (!loaded) {
        bool exists = false;
        const UniValue dir = Rpc("listwalletdir", UniValue(UniValue::VARR));
        for (const UniValue& w : find_value(dir, "wallets").getValues()) {
            exists |= find_value(w, "name").get_str() == PEGIN_WALLET;
        }
        Rpc(exists ? "loadwallet" : "createwallet", RpcParams({UniValue(PEGIN_WALLET)}));
    }
    std::string result = use("/wallet/" + PEGIN_WALLET);
    if (!loaded) Rpc("unloadwallet", RpcParams({UniValue(PEGIN_WALLET)}));
    return result;
}

UniValue RegtestNode::Generate(int blocks, const std::string& address)
{
    UniValue hashes(UniValue::VARR);
    const auto mine = [&](int n, const std::string& to) {
        const UniValue mined = Rpc("generatetoaddress", RpcParams({UniValue(n), UniValue(to)}));
        // Fewer blocks than asked: the node is shutting down (a signal) or refused its own block; the callers'
        // loops would otherwise ask again forever.
        if (mined.size() != static_cast<size_t>(n)) {
            throw std::runtime_error(strprintf("generatetoaddress mined %u of %d blocks", mined.size(), n));
        }
        for (const UniValue& hash : mined.getValues()) hashes.push_back(hash);
    };
    while (blocks > 0) {
        const int next = Height() + 1;
        if (next == PEGIN_COIN_HEIGHT) {
            mine(1, WithPegInWallet([&](const std::string& uri) { return m_impl->node->runRpc("getnewaddress", UniValue(UniValue::VARR), uri).get_str(); }));
            blocks--;
            continue;
        }
        if (next == MWEB_ACTIVATION_HEIGHT) {
            WithPegInWallet([&](const std::string& uri) {
                const std::string mweb = m_impl->node->runRpc("getnewaddress", RpcParams({UniValue(""), UniValue("mweb")}), uri).get_str();
                return m_impl->node->runRpc("sendtoaddress", RpcParams({UniValue(mweb), UniValue(1)}), uri).get_str();
            });
        }
        int step = blocks;
        for (const int boundary : {PEGIN_COIN_HEIGHT, MWEB_ACTIVATION_HEIGHT}) {
            if (next < boundary && boundary < next + step) step = boundary - next;
        }
        mine(step, address);
        blocks -= step;
    }
    return hashes;
}

int RegtestNode::Height()
{
    return m_impl->node->blockCount();
}

} // namespace qt_test

namespace qt_test {

void RegtestNode::MineTo(int blocks, const std::string& address)
{
    Generate(blocks, address);
}

interfaces::WalletClient& RegtestNode::walletClient()
{
    return m_impl->node->walletClient();
}

std::unique_ptr<interfaces::Wallet> RegtestNode::CreateWallet(const std::string& name, const SecureString& passphrase,
                                                              uint64_t flags)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::unique_ptr<interfaces::Wallet> wallet = walletClient().createWalletFile(name, passphrase, flags, error, warnings);
    if (!wallet) throw std::runtime_error("wallet " + name + " not created: " + error.original);
    return wallet;
}

std::unique_ptr<interfaces::Wallet> RegtestNode::LoadWallet(const std::string& name)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::unique_ptr<interfaces::Wallet> wallet = walletClient().openWallet(name, error, warnings);
    if (!wallet) throw std::runtime_error("wallet " + name + " not loaded: " + error.original);
    return wallet;
}

std::string RegtestNode::NewAddress(interfaces::Wallet& wallet, OutputType type, const std::string& label)
{
    CTxDestination dest;
    if (!wallet.requestNewDestination(type, label, dest)) {
        throw std::runtime_error("wallet " + wallet.walletName() + " gave no address");
    }
    return DestinationToString(dest);
}

void RegtestNode::Fund(interfaces::Wallet& wallet, int blocks)
{
    MineTo(blocks, NewAddress(wallet));
    Mine(100);
    if (!WaitForWalletSync(wallet)) throw std::runtime_error("wallet " + wallet.walletName() + " did not catch up");
}

void RegtestNode::ActivateMweb()
{
    // Mined blocks signal the deployment: it locks in after the second
    // window of 144 blocks and is active from the third on.
    const int activation_height = 432;
    if (Height() < activation_height) Mine(activation_height - Height());
    while (!m_impl->node->mwebActiveAtTip()) {
        if (Height() > 2 * activation_height) throw std::runtime_error("MWEB did not activate");
        Mine(1);
    }
}

bool RegtestNode::WaitForWalletSync(interfaces::Wallet& wallet)
{
    return WaitFor([&] {
        interfaces::WalletBalances balances;
        uint256 block_hash;
        return wallet.tryBalanceSummary(balances, block_hash) && block_hash == m_impl->node->tipBlockHash();
    });
}

} // namespace qt_test
