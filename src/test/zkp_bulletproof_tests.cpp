/*
 * Exercises a 64-bit Bulletproof range proof of 675 bytes, both through the public C calls and
 * through the zkp_detail internals. One fixture holds a context and a generator set for its whole
 * suite and wraps proving and verifying; a second fixture adds a parsed vector file whose proofs,
 * intermediate values, altered inputs and batches must be reproduced. The remaining tests make
 * their own random proofs and check binding, refusals, rewinding, batching and work shared over
 * threads. A proof verifies against the same commitment, value generator and extra data it was
 * made with, where absent and empty extra data count as different.
 */
#include <test/zkp_test_util.h>

#include <zkp/internal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace zkp_test;

namespace {

// The offsets below add up to this size: two scalars (64), one flag byte, four x coordinates
// (128), five scalars (160), two flag bytes and ten round x coordinates (320) make 675.
constexpr size_t PROOF_SIZE = ZKP_BULLETPROOF_RANGEPROOF_SIZE;
using Proof = std::vector<unsigned char>;
/** Extra data: nullopt = absent (a null pointer), otherwise present (possibly empty). */
using Extra = std::optional<Proof>;

// Proof offsets.
constexpr size_t OFF_FLAGS1 = 64, OFF_AX = 65, OFF_THAT = 193, OFF_A1 = 225, OFF_B2 = 321, OFF_FLAGS2 = 353,
                 OFF_LR = 355;

// Context and generators are static because they are made once per suite, not per test. The
// derived vector fixture inherits the same suite hooks, so each of the two suites creates and
// destroys its own pair.
class ZkpBulletproofTest : public ZkpTest {
protected:
    static void SetUpTestSuite()
    {
        s_ctx = zkp_context_create(0x301);
        // 256 generators match the number in the vector file. A set of 64 is refused at creation,
        // as the last test checks.
        s_gens = zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 256);
    }
    static void TearDownTestSuite()
    {
        // The generators go first, since destroying them still takes the context.
        zkp_bulletproof_generators_destroy(s_ctx, s_gens);
        zkp_context_destroy(s_ctx);
    }

    // Maps the three forms of extra data to a pointer: absent gives null, empty gives the address
    // of a static byte, anything else the vector's own data. data() of an empty vector may be
    // null, which would turn empty into absent. The result borrows from e, so e must outlive the
    // call that uses it.
    static const unsigned char* ExtraPtr(const Extra& e)
    {
        static const unsigned char empty = 0;
        if (!e) return nullptr;
        return e->empty() ? &empty : e->data();
    }
    static size_t ExtraLen(const Extra& e) { return e ? e->size() : 0; }
    /** The MWEB code's convention: empty extra data is passed as absent. */
    static Extra Mweb(const Proof& e) { return e.empty() ? Extra{} : Extra{e}; }

    // Commits to v on H with the blinding factor on G. EXPECT is used because a fatal ASSERT
    // cannot appear in a function that returns a value.
    zkp_pedersen_commitment Commit(const Bytes32& blind, uint64_t v)
    {
        zkp_pedersen_commitment c;
        EXPECT_EQ(zkp_pedersen_commit(s_ctx, &c, blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g), 1);
        return c;
    }

    // Makes a 64-bit proof on H for one value. Without ret a refusal counts as a test failure;
    // with ret the result code goes to the caller, who judges it, which the refusal test and the
    // threaded callers need.
    Proof Prove(uint64_t v, const Bytes32& blind, const Bytes32& nonce, const Bytes32& priv, const Extra& extra,
                const unsigned char* message = nullptr, int* ret = nullptr)
    {
        // Ten bytes more than a proof needs. len goes in as the capacity, 685, and must come back
        // as 675, which shows that the prover reports the real size.
        Proof proof(PROOF_SIZE + 10, 0);
        size_t len = proof.size();
        const unsigned char* blinds[] = {blind.data()};
        zkp_scratch_space* scratch = zkp_scratch_space_create(s_ctx, 1 << 28);
        // tau_x, the minimum value and the commitment list are passed as null here; ProveRefusals
        // tries each of them in turn.
        int r = zkp_bulletproof_rangeproof_prove(s_ctx, scratch, s_gens, proof.data(), &len, nullptr, nullptr, nullptr,
                                                 &v, nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64,
                                                 nonce.data(), priv.data(), ExtraPtr(extra), ExtraLen(extra), message);
        zkp_scratch_space_destroy(scratch);
        if (ret) {
            *ret = r;
        } else {
            EXPECT_EQ(r, 1);
        }
        if (r) {
            EXPECT_EQ(len, PROOF_SIZE);
        }
        // Cuts the spare bytes off, so that proofs can be compared as whole vectors and passed on
        // with size() as their length.
        proof.resize(len);
        return proof;
    }

    /** A value generator other than H: 5*G, built from its uncompressed encoding. */
    static zkp_generator FiveG()
    {
        secp256k1_pubkey pk;
        const Bytes32 five = Scalar32(5);
        EXPECT_EQ(secp256k1_ec_pubkey_create(zkp_context_secp256k1(s_ctx), &pk, five.data()), 1);
        unsigned char u[65];
        size_t ulen = 65;
        secp256k1_ec_pubkey_serialize(zkp_context_secp256k1(s_ctx), u, &ulen, &pk, SECP256K1_EC_UNCOMPRESSED);
        zkp_generator gen;
        // The uncompressed encoding is a tag byte, 32 bytes of x and 32 bytes of y. Skipping the
        // tag leaves the 64 bytes that a generator holds.
        std::memcpy(gen.data, u + 1, 64);
        return gen;
    }

    // Single verification on H, without a scratch space. The proof's real size is passed on, so a
    // shortened or lengthened vector reaches the verifier as such.
    int Verify(const Proof& proof, const zkp_pedersen_commitment& c, const Extra& extra)
    {
        return zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), proof.size(), nullptr, &c, 1,
                                                 64, &zkp_generator_const_h, ExtraPtr(extra), ExtraLen(extra));
    }

    // Verifies a batch in one call. proofs, cs and extras are parallel and must have the same
    // length, as must gens when given. plen is one length shared by all the proofs, so they cannot
    // differ in size within a call.
    int VerifyMulti(const std::vector<Proof>& proofs, const std::vector<zkp_pedersen_commitment>& cs,
                    const std::vector<Extra>& extras, size_t plen = PROOF_SIZE,
                    std::vector<zkp_generator> gens = {}) // H for each when empty
    {
        std::vector<const unsigned char*> pp, ep;
        std::vector<const zkp_pedersen_commitment*> cp;
        std::vector<size_t> lens;
        // gens is taken by value, so filling in one H per proof does not touch the caller's list.
        if (gens.empty()) gens.assign(proofs.size(), zkp_generator_const_h);
        for (size_t i = 0; i < proofs.size(); ++i) {
            pp.push_back(proofs[i].data());
            cp.push_back(&cs[i]);
            // The pointers collected here refer to the caller's vectors, which stay alive and
            // unchanged until the call below returns. Absent members get null with length 0, empty
            // ones a non-null pointer with length 0.
            ep.push_back(ExtraPtr(extras[i]));
            lens.push_back(ExtraLen(extras[i]));
        }
        zkp_scratch_space* scratch = zkp_scratch_space_create(s_ctx, 1 << 28);
        int r = zkp_bulletproof_rangeproof_verify_multi(s_ctx, scratch, s_gens, pp.data(), proofs.size(), plen, nullptr,
                                                        cp.data(), 1, 64, gens.data(), ep.data(), lens.data());
        zkp_scratch_space_destroy(scratch);
        return r;
    }

    static zkp_context* s_ctx;
    static zkp_bulletproof_generators* s_gens;
};

zkp_context* ZkpBulletproofTest::s_ctx = nullptr;
zkp_bulletproof_generators* ZkpBulletproofTest::s_gens = nullptr;

const Proof EXTRA = {0x01, 0x02, 0x03, 0xfe};

// ---- Known answers from the shared vector file ---------------------------------

/** The shared vector file beside the source tree, or ZKP_BULLETPROOF_VECTORS (for a tree checked out elsewhere). */
std::string VectorPath()
{
    // An unset and an empty variable both fall back to the path relative to the source directory.
    const char* env = std::getenv("ZKP_BULLETPROOF_VECTORS");
    return env && *env ? env : VORN_SOURCE_DIR "/../shared/zkp-bulletproof-vectors.txt";
}

// One "vector" record of the file: the prover's inputs, the expected bytes, and the results that
// verification and rewinding must give. Result fields start at -1, which matches neither success
// nor refusal, so a result that was not read cannot pass for one.
struct ValidVector {
    int index = -1;
    uint64_t value = 0;
    Bytes32 blind{}, rewind_nonce{}, private_nonce{};
    Extra extra;
    std::optional<Proof> message;
    Proof commit, proof;
    // Expected results of the batch call and of the single call, read from one "verify" line in
    // this order.
    int verify_multi = -1, verify_single = -1;
    int rewind_ok = -1;
    uint64_t rewind_value = 0;
    Proof rewind_message;
    Bytes32 rewind_blind{};
    // Set when the file notes that the rewound blinding factor equals the real one; the test
    // compares this note with the actual bytes.
    bool rewind_is_blind = false;
    // Lines read for this record, its "vector" line included. The test expects 11: that line and
    // ten fields.
    size_t lines = 0;
};

// One altered input with its expected verification result. A complete record has five lines: case,
// commit, extra, proof and expect.
struct ModifiedCase {
    std::string name;
    Proof commit, proof;
    Extra extra;
    int expect = -1;
    size_t lines = 0;
};

/** The vector file, every line of it accounted for: a line no reader takes fails the test. */
struct VectorFile {
    // x and y of each generator, 32 bytes each, by index. A repeated index overwrites its entry,
    // so the size check of 256 also shows that no index is missing in favour of a duplicate.
    std::map<size_t, std::array<unsigned char, 64>> gens;
    std::optional<std::array<unsigned char, 64>> blind_gen;
    std::vector<ValidVector> valid;
    std::map<std::string, Proof> intermediate;
    std::vector<ModifiedCase> cases;
    // Kept as raw text; the Batches test splits these lines itself.
    std::vector<std::string> batch_lines;
    std::vector<std::string> unread;
};

uint64_t ParseU64(const std::string& s) { return std::stoull(s, nullptr, 10); }

// Keeps the absent and the empty form apart, since a proof made with one does not verify with the
// other. Other text is read as hex.
Extra ParseExtra(const std::string& rest)
{
    if (rest == "absent") return std::nullopt;
    if (rest == "present, length 0") return Proof{};
    return DecodeHexString(rest);
}

/** "key=value" of a space-separated list. */
std::string Field(const std::string& text, const std::string& key)
{
    // In "1 value=5 message=ab" the key "value" gives "5". The "=" is part of the match, so a
    // longer name that starts with the key is not taken. A key that is not found gives an empty
    // string.
    std::istringstream in(text);
    std::string tok;
    while (in >> tok)
        if (tok.rfind(key + "=", 0) == 0) return tok.substr(key.size() + 1);
    return "";
}

// Reads the file line by line, with the last known heading deciding how a line is parsed. nullopt
// means that the file could not be opened; a line that does not fit its section is collected in
// unread and does not stop the reading.
std::optional<VectorFile> LoadVectors()
{
    std::ifstream file(VectorPath());
    if (!file) return std::nullopt;
    VectorFile vf;
    enum { NONE, GENS, VALID, INTER, CASES, BATCHES } section = NONE;
    std::string line;
    while (std::getline(file, line)) {
        // Headings must be looked at before the next check, which skips every line that starts
        // with "#", headings included.
        if (line.rfind("## (a)", 0) == 0) section = GENS;
        else if (line.rfind("## (b)", 0) == 0) section = VALID;
        else if (line.rfind("## Intermediate", 0) == 0) section = INTER;
        else if (line.rfind("## (c)", 0) == 0) section = CASES;
        else if (line.rfind("## (d)", 0) == 0) section = BATCHES;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string key, rest;
        in >> key;
        // rest is everything after the key; first is its first word. Fields that use first ignore
        // a remark behind the value, while those that use rest see the whole text.
        std::getline(in >> std::ws, rest);
        const std::string first = rest.substr(0, rest.find(' '));
        // Each branch clears this when it cannot place the line.
        bool taken = true;
        switch (section) {
        case GENS: {
            std::istringstream g(rest);
            std::string idx, x, y;
            g >> idx >> x >> y;
            std::array<unsigned char, 64> xy{};
            // x and y are joined before decoding, so 128 hex digits give the 64 bytes required
            // below.
            const Proof b = DecodeHexString(x + y);
            // Checked before the index is converted, as std::stoul throws on text that is not a
            // number.
            taken = key == "gen" && b.size() == 64;
            if (!taken) break;
            std::copy(b.begin(), b.end(), xy.begin());
            if (idx == "blind") vf.blind_gen = xy;
            else vf.gens[std::stoul(idx)] = xy;
            break;
        }
        case VALID: {
            if (key == "vector") {
                vf.valid.emplace_back();
                vf.valid.back().index = std::stoi(rest);
                vf.valid.back().lines = 1;
                break;
            }
            // A field that comes before the first "vector" line has no record to go to.
            if (vf.valid.empty()) {
                taken = false;
                break;
            }
            // Fetched anew for each line, because emplace_back for the next vector may move the
            // records and invalidate an older reference.
            ValidVector& v = vf.valid.back();
            ++v.lines;
            if (key == "value") v.value = ParseU64(rest);
            else if (key == "blind") v.blind = FromHex32(first);
            else if (key == "rewind_nonce") v.rewind_nonce = FromHex32(first);
            else if (key == "private_nonce") v.private_nonce = FromHex32(first);
            else if (key == "extra") v.extra = ParseExtra(rest);
            else if (key == "message") v.message = rest == "absent" ? std::nullopt : std::optional<Proof>(DecodeHexString(first));
            else if (key == "commit") v.commit = DecodeHexString(first);
            else if (key == "proof") v.proof = DecodeHexString(first);
            else if (key == "verify") {
                // Two numbers: the batch result, then the single result.
                std::istringstream r(rest);
                r >> v.verify_multi >> v.verify_single;
            } else if (key == "rewind") {
                // The line starts with the return code, followed by key=value fields. A missing
                // value field would make ParseU64 throw on the empty string.
                v.rewind_ok = std::stoi(first);
                v.rewind_value = ParseU64(Field(rest, "value"));
                v.rewind_message = DecodeHexString(Field(rest, "message"));
                v.rewind_blind = FromHex32(Field(rest, "blind"));
                v.rewind_is_blind = rest.find("(equals blind)") != std::string::npos;
            } else {
                taken = false;
            }
            break;
        }
        case INTER:
            // The entry is stored before its size is checked. A value of the wrong size still ends
            // up in unread and so fails the fixture's set-up.
            vf.intermediate[key] = DecodeHexString(first);
            taken = vf.intermediate[key].size() == 32;
            break;
        case CASES: {
            if (key == "case") {
                // The whole rest of the line is the name, spaces included. The final 1 counts this
                // line, and -1 marks the result as not yet read.
                vf.cases.push_back({rest, {}, {}, std::nullopt, -1, 1});
                break;
            }
            if (vf.cases.empty()) {
                taken = false;
                break;
            }
            ModifiedCase& c = vf.cases.back();
            ++c.lines;
            if (key == "commit") c.commit = DecodeHexString(first);
            else if (key == "extra") c.extra = ParseExtra(rest);
            else if (key == "proof") c.proof = DecodeHexString(first);
            else if (key == "expect") c.expect = std::stoi(first);
            else taken = false;
            break;
        }
        case BATCHES:
            vf.batch_lines.push_back(line);
            break;
        case NONE:
            taken = false;
            break;
        }
        // Nothing is dropped silently: apart from blank lines and "#" lines, a line is either
        // stored or reported here.
        if (!taken) vf.unread.push_back(line);
    }
    return vf;
}

// Gives tests the parsed vector file. A fatal failure in SetUp keeps the test body from running,
// so the bodies may use vf without a null check.
class ZkpBulletproofVectors : public ZkpBulletproofTest {
protected:
    void SetUp() override
    {
        ZkpBulletproofTest::SetUp();
        // A function-local static, so the file is read once per process and shared by the tests of
        // this suite. It is const, and tests that alter a proof work on copies.
        static const std::optional<VectorFile> loaded = LoadVectors();
        ASSERT_TRUE(loaded.has_value()) << "cannot read " << VectorPath();
        vf = &*loaded;
        ASSERT_TRUE(vf->unread.empty()) << "unread line: " << vf->unread.front();
    }

    // Turns the 33 serialized bytes into the library's own form, which the verify and rewind calls
    // take.
    zkp_pedersen_commitment ParseCommit(const Proof& bytes)
    {
        zkp_pedersen_commitment c;
        EXPECT_EQ(bytes.size(), 33u);
        EXPECT_EQ(zkp_pedersen_commitment_parse(s_ctx, &c, bytes.data()), 1);
        return c;
    }

    // Looks a vector up by the number written in the file, not by its position. An unknown number
    // fails the test but still returns a reference, which requires that the list is not empty.
    const ValidVector& Vector(int index)
    {
        for (const ValidVector& v : vf->valid)
            if (v.index == index) return v;
        ADD_FAILURE() << "no vector " << index;
        return vf->valid.front();
    }

    const VectorFile* vf = nullptr;
};

TEST_F(ZkpBulletproofVectors, Generators)
{
    ASSERT_EQ(vf->gens.size(), 256u);
    for (const auto& [i, xy] : vf->gens) {
        unsigned char ours[64];
        // Writes x and y of generator i into ours, 64 bytes in the same layout as the file.
        ASSERT_TRUE(zkp_detail::BulletproofGenerator(s_gens, i, ours));
        EXPECT_EQ(Hex(ours, 64), Hex(xy.data(), 64)) << "generator " << i;
    }
    ASSERT_TRUE(vf->blind_gen.has_value());
    EXPECT_EQ(Hex(vf->blind_gen->data(), 64), Hex(zkp_generator_const_g.data, 64));
    // The set does not depend on the blinding generator.
    zkp_bulletproof_generators* other = zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_h, 256);
    ASSERT_NE(other, nullptr);
    unsigned char a[64], b[64];
    for (size_t i : {size_t(0), size_t(200)}) {
        ASSERT_TRUE(zkp_detail::BulletproofGenerator(other, i, a));
        ASSERT_TRUE(zkp_detail::BulletproofGenerator(s_gens, i, b));
        EXPECT_EQ(Hex(a, 64), Hex(b, 64));
    }
    zkp_bulletproof_generators_destroy(s_ctx, other);
}

// Takes each vector the whole way round: the commitment is rebuilt from value and blinding factor,
// the proof is made again and compared byte for byte, then the file's own proof is verified and
// rewound.
TEST_F(ZkpBulletproofVectors, ValidProofs)
{
    ASSERT_EQ(vf->valid.size(), 14u);
    for (const ValidVector& v : vf->valid) {
        SCOPED_TRACE("vector " + std::to_string(v.index));
        // Catches a record with a field left out, which would otherwise be tested with its default
        // value.
        EXPECT_EQ(v.lines, 11u);
        ASSERT_EQ(v.proof.size(), PROOF_SIZE);
        zkp_pedersen_commitment c = Commit(v.blind, v.value);
        unsigned char cb[33];
        ASSERT_EQ(zkp_pedersen_commitment_serialize(s_ctx, cb, &c), 1);
        EXPECT_EQ(Hex(cb, 33), Hex(v.commit.data(), v.commit.size()));

        // The prover draws nothing at random: given the file's two nonces it must give the file's
        // bytes exactly.
        const Proof ours = Prove(v.value, v.blind, v.rewind_nonce, v.private_nonce, v.extra,
                                 v.message ? v.message->data() : nullptr);
        EXPECT_EQ(Hex(ours.data(), ours.size()), Hex(v.proof.data(), v.proof.size()));

        // From here on the file's commitment and proof are used instead of our own, so that a
        // prover fault and a verifier fault show up separately.
        const zkp_pedersen_commitment pc = ParseCommit(v.commit);
        EXPECT_EQ(VerifyMulti({v.proof}, {pc}, {v.extra}), v.verify_multi);
        EXPECT_EQ(Verify(v.proof, pc, v.extra), v.verify_single);

        uint64_t value = 0;
        unsigned char blind[32], message[20];
        EXPECT_EQ(zkp_bulletproof_rangeproof_rewind(s_ctx, &value, blind, v.proof.data(), v.proof.size(), &pc,
                                                    &zkp_generator_const_h, v.rewind_nonce.data(), ExtraPtr(v.extra),
                                                    ExtraLen(v.extra), message),
                  v.rewind_ok);
        EXPECT_EQ(value, v.rewind_value);
        EXPECT_EQ(Hex(message, 20), Hex(v.rewind_message.data(), v.rewind_message.size()));
        EXPECT_EQ(Hex(blind, 32), Hex(v.rewind_blind.data(), 32));
        // The blinding factor comes back correctly when one nonce served as both rewind and
        // private nonce. Comparing the flag with the bytes covers vectors of either kind.
        EXPECT_EQ(v.rewind_blind == v.blind, v.rewind_is_blind);
    }
}

TEST_F(ZkpBulletproofVectors, ProofsSharedOverThreadsMatch)
{
    // Every count the work is split by (the two sums, their halves, uneven shares) gives the vectors' bytes.
    for (const size_t threads : {2, 3, 4, 5, 8, 16}) {
        // A named object, so the thread count holds until the end of this pass; an unnamed
        // temporary would be gone after this statement.
        const ProverThreadsScope scope(threads);
        for (const ValidVector& v : vf->valid) {
            const Proof ours = Prove(v.value, v.blind, v.rewind_nonce, v.private_nonce, v.extra,
                                     v.message ? v.message->data() : nullptr);
            EXPECT_EQ(Hex(ours.data(), ours.size()), Hex(v.proof.data(), v.proof.size()))
                << "vector " << v.index << ", " << threads << " threads";
        }
    }
}

// Recomputes the named steps inside vector 6 with the library's internals, so that a mismatch
// points to a step and not merely to a wrong proof. Results gather in ours under the file's names
// and are compared at the end.
TEST_F(ZkpBulletproofVectors, IntermediateValuesOfVector6)
{
    using zkp_detail::Scalar;
    const ValidVector& v = Vector(6);
    std::map<std::string, std::string> ours;
    auto put = [&](const std::string& k, const unsigned char* b) { ours[k] = Hex(b, 32); };
    Scalar alpha0, rho, tau1, tau2, sl, sr;
    // Each seed and index give two scalars. Index 0 of the rewind nonce gives alpha0 and rho;
    // index 1 of the private nonce gives tau1 and tau2.
    zkp_detail::BulletproofNoncePair(v.rewind_nonce.data(), 0, alpha0, rho);
    zkp_detail::BulletproofNoncePair(v.private_nonce.data(), 1, tau1, tau2);
    put("alpha0", alpha0.b);
    put("rho", rho.b);
    put("tau1", tau1.b);
    put("tau2", tau2.b);
    // The pairs for the bits follow from index 2 on, so bit 0 uses 2 and bit 63 uses 65.
    zkp_detail::BulletproofNoncePair(v.rewind_nonce.data(), 2, sl, sr);
    put("sL0", sl.b);
    put("sR0", sr.b);
    zkp_detail::BulletproofNoncePair(v.rewind_nonce.data(), 65, sl, sr);
    put("sL63", sl.b);
    put("sR63", sr.b);
    Scalar m = Scalar::FromU64(v.value);
    // Packs value and message into one scalar: bytes 0 to 3 stay zero, 4 to 23 hold the 20-byte
    // message and 24 to 31 the value. Subtracting it from alpha0 is what lets a holder of the
    // rewind nonce read both back. Vector 6 must therefore carry a message.
    std::memcpy(m.b + 4, v.message->data(), 20);
    put("alpha", zkp_detail::Sub(alpha0, m).b);

    const zkp_pedersen_commitment pc = ParseCommit(v.commit);
    zkp_detail::BulletproofChallenges ch;
    // Replays the hashing over commitment, extra data and proof, and yields the challenges that
    // prover and verifier must agree on.
    ASSERT_TRUE(zkp_detail::BulletproofTranscript(v.proof.data(), &pc, &zkp_generator_const_h, ExtraPtr(v.extra),
                                                  ExtraLen(v.extra), ch));
    put("chain_after_commitment_and_extra", ch.start);
    put("y", ch.y.b);
    put("z", ch.z.b);
    put("x", ch.x.b);
    put("ux", ch.ux.b);
    // Five rounds, named u1 to u5 in the file but indexed from 0 here. Each round has two x
    // coordinates in the proof, hence the ten at OFF_LR.
    for (int j = 0; j < 5; ++j) put("u" + std::to_string(j + 1), ch.u[j].b);
    Scalar stored;
    // The proof stores taux and mu negated, so both are negated back before they are compared.
    ASSERT_TRUE(Scalar::Parse(stored, v.proof.data()));
    put("taux", zkp_detail::Neg(stored).b);
    ASSERT_TRUE(Scalar::Parse(stored, v.proof.data() + 32));
    put("mu", zkp_detail::Neg(stored).b);
    put("that", v.proof.data() + OFF_THAT);

    // t1 and t2 enter the proof only through T1 = t1 H + tau1 G and T2 = t2 H + tau2 G.
    for (int k = 0; k < 2; ++k) {
        const std::string name = k ? "t2" : "t1";
        ASSERT_TRUE(vf->intermediate.count(name));
        Scalar t;
        ASSERT_TRUE(Scalar::Parse(t, vf->intermediate.at(name).data()));
        // Builds T1 or T2 from the file's t and our tau, then compares it with the point in the
        // proof.
        zkp_detail::Point T = zkp_detail::Add(zkp_detail::MulP(zkp_detail::GeneratorH(), t),
                                              zkp_detail::MulG(s_ctx, k ? tau2 : tau1));
        unsigned char x[32], y[32];
        zkp_detail::GetXY(T, x, y);
        EXPECT_EQ(Hex(x, 32), Hex(v.proof.data() + OFF_AX + 64 + 32 * k, 32)) << name;
        // A point is stored as x plus one flag bit, which is 1 when y is not a quadratic residue.
        // Bits 0 and 1 belong to A and S, so T1 uses bit 2 and T2 bit 3.
        EXPECT_EQ(zkp_detail::IsQuadResidue(y) ? 0 : 1, (v.proof[OFF_FLAGS1] >> (2 + k)) & 1) << name;
        ours[name] = Hex(vf->intermediate.at(name).data(), 32);
    }

    // The count together with the lookup below proves that each of the file's 24 values was
    // recomputed; a new name in the file fails as unchecked.
    ASSERT_EQ(vf->intermediate.size(), 24u);
    for (const auto& [key, want] : vf->intermediate) {
        ASSERT_TRUE(ours.count(key)) << "unchecked value " << key;
        EXPECT_EQ(ours[key], Hex(want.data(), want.size())) << key;
    }
}

TEST_F(ZkpBulletproofVectors, ModifiedInputs)
{
    ASSERT_EQ(vf->cases.size(), 37u);
    for (const ModifiedCase& c : vf->cases) {
        SCOPED_TRACE("case " + c.name);
        EXPECT_EQ(c.lines, 5u);
        // A case without an "expect" line must not run against the default.
        ASSERT_NE(c.expect, -1);
        const zkp_pedersen_commitment pc = ParseCommit(c.commit);
        EXPECT_EQ(Verify(c.proof, pc, c.extra), c.expect);
        // The batch call gets the case's own proof length, so a proof of another length is judged
        // at that length here as well. Both entry points must give the same answer.
        EXPECT_EQ(VerifyMulti({c.proof}, {pc}, {c.extra}, c.proof.size()), c.expect);
    }
}

// Checks the four batches of the file: a good one, one with a changed proof, one with exchanged
// commitments and a batch of one.
TEST_F(ZkpBulletproofVectors, Batches)
{
    std::map<std::string, std::string> lines;
    for (const std::string& l : vf->batch_lines) {
        const std::string key = l.substr(0, l.find(' ')), rest = l.substr(l.find(' ') + 1);
        // Indexes each line by its first two words, such as "batch_good members", with the
        // remaining text as the value. Of the eight lines, two belong to the good batch, three to
        // the bad, two to the swapped and one to the single.
        lines[key + " " + rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
    }
    ASSERT_EQ(lines.size(), 8u);
    // batch_good: the listed members.
    std::vector<int> members;
    {
        std::string list = lines.at("batch_good members");
        ASSERT_EQ(list.rfind("vectors ", 0), 0u);
        // Skips the eight characters of "vectors " and stops at the next space, so "vectors 1,2,7
        // note" leaves "1,2,7".
        std::istringstream in(list.substr(8, list.find(' ', 8) - 8));
        std::string n;
        while (std::getline(in, n, ',')) members.push_back(std::stoi(n));
    }
    ASSERT_EQ(members.size(), 5u);
    std::vector<Proof> proofs;
    std::vector<zkp_pedersen_commitment> cs;
    std::vector<Extra> extras;
    // The three lists are filled in step, so position i describes the same member in each.
    for (int m : members) {
        const ValidVector& v = Vector(m);
        proofs.push_back(v.proof);
        cs.push_back(ParseCommit(v.commit));
        extras.push_back(v.extra);
    }
    EXPECT_EQ(VerifyMulti(proofs, cs, extras), std::stoi(lines.at("batch_good expect")));

    // batch_bad: the third member with byte 300 changed.
    ASSERT_NE(lines.at("batch_bad members").find("third member (vector 7) has byte 300 (b1) xor 0x01"), std::string::npos);
    // The file's altered proof is first checked against our own alteration of vector 7, so its
    // description and its bytes are known to agree before the batch runs.
    const Proof bad = DecodeHexString(lines.at("batch_bad proof3"));
    Proof expect_bad = Vector(7).proof;
    expect_bad[300] ^= 0x01;
    EXPECT_EQ(bad, expect_bad);
    auto bad_batch = proofs;
    // Index 2 is the third member, the place the file names.
    bad_batch[2] = bad;
    EXPECT_EQ(VerifyMulti(bad_batch, cs, extras), std::stoi(lines.at("batch_bad expect")));

    ASSERT_NE(lines.at("batch_swapped members").find("commitments of the first two members exchanged"), std::string::npos);
    auto swapped = cs;
    // Each proof and each commitment stays well formed; what breaks is the pairing of the first
    // two members.
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(VerifyMulti(proofs, swapped, extras), std::stoi(lines.at("batch_swapped expect")));

    const std::string single = lines.at("batch_single member");
    ASSERT_EQ(single.rfind("vector ", 0), 0u);
    // std::stoi stops at the first character that is not a digit, so the text behind the number
    // does no harm.
    const ValidVector& one = Vector(std::stoi(single.substr(7)));
    const size_t at = single.find("expect ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(VerifyMulti({one.proof}, {ParseCommit(one.commit)}, {one.extra}), std::stoi(single.substr(at + 7)));
}

TEST(ZkpBulletproofNonces, ChaChaPairKnownAnswers)
{
    struct Case {
        Bytes32 seed;
        uint64_t idx;
        const char* r1;
        const char* r2;
    };
    Bytes32 counting;
    // Bytes 00, 01 up to 1f: all different, so a seed read in the wrong byte or word order changes
    // the result.
    for (int i = 0; i < 32; ++i) counting[i] = (unsigned char)i;
    const Case cases[] = {
        {Bytes32{}, 0, "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7",
         "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        {counting, 5, "0be7ffa5fa90293ceda7b19d2a9741d1545f1ec0adf49ca599aca44e3567c05a",
         "206ffc953274f6e500ff395d44ff12b27a067f5c5178b1a42a1bb03748b79504"},
    };
    for (const Case& c : cases) {
        zkp_detail::Scalar a, b;
        // The second case uses index 5, so the index has to enter the stream and cannot be
        // ignored.
        zkp_detail::BulletproofNoncePair(c.seed.data(), c.idx, a, b);
        EXPECT_EQ(Hex(a.b, 32), c.r1);
        EXPECT_EQ(Hex(b.b, 32), c.r2);
    }
}

TEST(ZkpBulletproofGenerators, HashToCurveKnownAnswers)
{
    struct Case {
        const char* t;
        const char* xy;
    };
    const Case cases[] = {
        {"0d889ed5347235b90a90b552be4638738b4d53585f61fde552e8211f3e66d391",
         "4f7b0eb390c72a80a8b436556e756486c47dccb0894ecf08057e55575ff299a9"
         "9ebcc5941e42f4f385df3754f5b6f7bc391c4ec472612b9209d232281fffa796"},
        {"6d6943ea1dea3b87139bf1efa1313971418eea1dac0386737b617eb73019e593",
         "5d02281708d564d1f3a3ecf9d9d16df102dabebf7f44f75f3f35fea0330a04c1"
         "c4c0d66fabb32c65b99767f2b5298cc386046b8bdcb2e141d8a12b097555ffda"},
    };
    for (const Case& c : cases) {
        unsigned char xy[64];
        // Maps a 32-byte field element to a curve point and writes x followed by y. It returns
        // false instead of reducing an input that is out of range.
        ASSERT_TRUE(zkp_detail::SwEncode(FromHex32(c.t).data(), xy));
        EXPECT_EQ(Hex(xy, 64), c.xy);
    }
    // t >= p is refused.
    unsigned char xy[64];
    EXPECT_FALSE(zkp_detail::SwEncode(FromHex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff").data(), xy));
}

// ---- Our own prover against our own verifier -----------------------------------

TEST_F(ZkpBulletproofTest, RandomProofsVerifyRewindAndRepeat)
{
    std::uniform_int_distribution<uint64_t> dv;
    std::uniform_int_distribution<int> db(0, 255), dl(0, 80);
    for (int round = 0; round < 12; ++round) {
        // Rounds 0 and 1 take the ends of the range, 0 and the largest 64-bit value. Later rounds
        // shift a random value right by the round number, so round 11 stays below 2^53 and shorter
        // values are covered too.
        const uint64_t v = round < 2 ? (round ? UINT64_MAX : 0) : dv(rng) >> (round % 64);
        const Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey();
        Proof extra_bytes(dl(rng));
        for (auto& b : extra_bytes) b = (unsigned char)db(rng);
        // Rounds 3, 7 and 11 pass no extra data. In the others the length is drawn from 0 to 80,
        // so present but empty data can occur.
        const Extra extra = round % 4 == 3 ? Extra{} : Extra{extra_bytes};
        unsigned char message[20];
        for (auto& b : message) b = (unsigned char)db(rng);
        const Proof a = Prove(v, blind, nonce, priv, extra, message);
        const Proof b = Prove(v, blind, nonce, priv, extra, message);
        // Two runs with the same inputs must agree in every byte.
        EXPECT_EQ(a, b) << round;
        // The prover leaves unused flag bits at zero: the first flag byte uses four bits, and the
        // ten round flags fill one byte and two bits of the next.
        EXPECT_EQ(a[OFF_FLAGS1] & 0xf0, 0);
        EXPECT_EQ(a[OFF_FLAGS2 + 1] & 0xfc, 0);
        const zkp_pedersen_commitment c = Commit(blind, v);
        EXPECT_EQ(Verify(a, c, extra), 1) << round;
        uint64_t got = 0;
        unsigned char msg[20];
        // The blinding factor output is null here, which is accepted. priv differs from nonce, so
        // value and message are what can be recovered.
        ASSERT_EQ(zkp_bulletproof_rangeproof_rewind(s_ctx, &got, nullptr, a.data(), a.size(), &c, &zkp_generator_const_h,
                                                    nonce.data(), ExtraPtr(extra), ExtraLen(extra), msg), 1);
        EXPECT_EQ(got, v);
        EXPECT_EQ(Hex(msg, 20), Hex(message, 20));
        // Another rewind nonce does not open it (the top bytes would have to be zero).
        EXPECT_EQ(zkp_bulletproof_rangeproof_rewind(s_ctx, &got, nullptr, a.data(), a.size(), &c, &zkp_generator_const_h,
                                                    priv.data(), ExtraPtr(extra), ExtraLen(extra), msg), 0);
    }
}

TEST_F(ZkpBulletproofTest, BoundToCommitmentAndExtraData)
{
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(1) << 63, UINT64_MAX}) {
        Bytes32 blind = RandomKey();
        zkp_pedersen_commitment c = Commit(blind, v);
        Proof proof = Prove(v, blind, RandomKey(), RandomKey(), EXTRA);
        EXPECT_EQ(Verify(proof, c, EXTRA), 1) << v;
        // Flipping the lowest bit gives a neighbouring value, for example 0 becomes 1 and the
        // maximum becomes one less, both still in range. The proof must not fit even that
        // commitment.
        EXPECT_EQ(Verify(proof, Commit(blind, v ^ 1), EXTRA), 0) << v;
        EXPECT_EQ(Verify(proof, c, std::nullopt), 0) << v;
        EXPECT_EQ(Verify(proof, c, Proof{}), 0) << v;
        Proof other = EXTRA;
        other.back() ^= 0x80;
        EXPECT_EQ(Verify(proof, c, other), 0) << v;
    }
    // Absent and empty extra data are different statements.
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 42);
    // Same value and blinding factor, hence one commitment for both proofs; the extra data alone
    // decides which check passes.
    Proof absent = Prove(42, blind, RandomKey(), RandomKey(), std::nullopt);
    Proof empty = Prove(42, blind, RandomKey(), RandomKey(), Proof{});
    EXPECT_EQ(Verify(absent, c, std::nullopt), 1);
    EXPECT_EQ(Verify(absent, c, Proof{}), 0);
    EXPECT_EQ(Verify(empty, c, Proof{}), 1);
    EXPECT_EQ(Verify(empty, c, std::nullopt), 0);
}

TEST_F(ZkpBulletproofTest, DeterministicForFixedNonces)
{
    Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey();
    Proof a = Prove(77, blind, nonce, priv, EXTRA);
    // Other nonces give another proof; both verify.
    Proof c = Prove(77, blind, RandomKey(), priv, EXTRA);
    Proof d = Prove(77, blind, nonce, RandomKey(), EXTRA);
    // c differs from a in the rewind nonce and d in the private nonce, so each nonce is shown to
    // affect the bytes on its own.
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    zkp_pedersen_commitment com = Commit(blind, 77);
    EXPECT_EQ(Verify(c, com, EXTRA), 1);
    EXPECT_EQ(Verify(d, com, EXTRA), 1);
}

// Splits the proof's bits into those that matter and those that do not: a flip in a scalar, a used
// flag or an x coordinate must fail, while the spare flag bits are ignored.
TEST_F(ZkpBulletproofTest, TamperedProofsFailButUnusedFlagBitsAreIgnored)
{
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 5000);
    Proof proof = Prove(5000, blind, RandomKey(), RandomKey(), EXTRA);
    ASSERT_EQ(Verify(proof, c, EXTRA), 1);
    // A flipped bit in every field: scalars, each used flag bit, each x coordinate.
    std::vector<std::pair<size_t, unsigned char>> flips;
    // Scalars are big-endian, so byte 31 is the lowest one and the flip changes the scalar by one.
    for (size_t off : {size_t(0), size_t(32), OFF_THAT, OFF_A1, OFF_A1 + 32, OFF_A1 + 64, OFF_B2})
        flips.push_back({off + 31, 0x01});
    // k runs over A, S, T1 and T2: flag bit k and x coordinate k belong to the same point.
    for (int k = 0; k < 4; ++k) {
        flips.push_back({OFF_FLAGS1, (unsigned char)(1 << k)});
        flips.push_back({OFF_AX + 32 * k + 31, 0x01});
    }
    for (int k = 0; k < 10; ++k) {
        // Ten flags spread over two bytes: k = 9 gives the second byte and bit 1.
        flips.push_back({OFF_FLAGS2 + k / 8, (unsigned char)(1 << (k % 8))});
        flips.push_back({OFF_LR + 32 * k + (k % 32), 0x08});
    }
    for (const auto& [pos, mask] : flips) {
        // Each flip starts from the good proof, so a failure comes from that one bit.
        Proof bad = proof;
        bad[pos] ^= mask;
        EXPECT_EQ(Verify(bad, c, EXTRA), 0) << pos << " " << int(mask);
    }
    // Every unused flag bit, and all of them.
    Proof all = proof;
    for (int bit = 4; bit < 8; ++bit) {
        Proof odd = proof;
        odd[OFF_FLAGS1] |= (unsigned char)(1 << bit);
        all[OFF_FLAGS1] |= (unsigned char)(1 << bit);
        // Proofs with different bytes can therefore verify for the same statement, so equal
        // statements do not imply equal proof bytes, nor the other way round for these ten bits.
        EXPECT_EQ(Verify(odd, c, EXTRA), 1) << bit;
    }
    for (int bit = 2; bit < 8; ++bit) {
        Proof odd = proof;
        odd[OFF_FLAGS2 + 1] |= (unsigned char)(1 << bit);
        // Collects the four spare bits of the first flag byte and the six of the last, to test
        // them set together.
        all[OFF_FLAGS2 + 1] |= (unsigned char)(1 << bit);
        EXPECT_EQ(Verify(odd, c, EXTRA), 1) << bit;
    }
    EXPECT_EQ(Verify(all, c, EXTRA), 1);
    // Zero and non-canonical scalars.
    const Bytes32 n = OrderN();
    for (size_t off : {size_t(0), size_t(32), OFF_THAT, OFF_A1, OFF_A1 + 32, OFF_A1 + 64, OFF_B2}) {
        Proof bad = proof;
        std::memset(bad.data() + off, 0, 32);
        EXPECT_EQ(Verify(bad, c, EXTRA), 0) << off;
        // The group order n is zero modulo n but lies outside the range 0 to n - 1. Zero itself is
        // refused as well for these scalars.
        std::memcpy(bad.data() + off, n.data(), 32);
        EXPECT_EQ(Verify(bad, c, EXTRA), 0) << off;
    }
    // Wrong length, bit count or commitment count.
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE - 1, nullptr, &c, 1, 64,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE, nullptr, &c, 1, 32,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE, nullptr, &c, 2, 64,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
    // The argument is refused for being present, even with a minimum of zero; null is the accepted
    // form.
    const uint64_t zero = 0;
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), PROOF_SIZE, &zero, &c, 1, 64,
                                                &zkp_generator_const_h, EXTRA.data(), EXTRA.size()), 0);
}

TEST_F(ZkpBulletproofTest, VerifyMultiIsAndOfSingles)
{
    std::vector<Proof> proofs;
    std::vector<Extra> extras;
    std::vector<zkp_pedersen_commitment> cs;
    for (uint64_t i = 0; i < 6; ++i) {
        Bytes32 blind = RandomKey();
        uint64_t v = i * 1000003;
        // Odd members have no extra data, even ones two bytes that differ from member to member.
        extras.push_back(i % 2 ? Extra{} : Extra{Proof{(unsigned char)i, 9}});
        proofs.push_back(Prove(v, blind, RandomKey(), RandomKey(), extras.back()));
        cs.push_back(Commit(blind, v));
    }
    // An empty batch verifies, since it contains no bad proof.
    EXPECT_EQ(VerifyMulti({}, {}, {}), 1);
    EXPECT_EQ(VerifyMulti(proofs, cs, extras), 1);
    // A duplicated proof is fine.
    EXPECT_EQ(VerifyMulti({proofs[0], proofs[0]}, {cs[0], cs[0]}, {extras[0], extras[0]}), 1);
    for (size_t k : {size_t(0), size_t(3), size_t(5)}) {
        auto p = proofs;
        // Byte 40 lies in the second scalar, mu, of member k.
        p[k][40] ^= 1;
        EXPECT_EQ(VerifyMulti(p, cs, extras), 0) << k;
        auto e = extras;
        // Switches the presence of the data: member 0 loses its bytes, while 3 and 5 go from
        // absent to empty, a change that adds no byte and must still fail.
        e[k] = e[k] ? Extra{} : Extra{Proof{}};
        EXPECT_EQ(VerifyMulti(proofs, cs, e), 0) << k;
    }
    // Commitments swapped between two proofs.
    auto c2 = cs;
    // Both commitments are valid ones of the batch, so the check has to tie each of them to its
    // own proof.
    std::swap(c2[1], c2[2]);
    EXPECT_EQ(VerifyMulti(proofs, c2, extras), 0);
}

// Batches of the sizes blocks carry, with proofs on H and on another value
// generator mixed and extra data absent, empty and of several lengths: a
// batch verifies exactly when no member is bad, wherever the bad one is.
TEST_F(ZkpBulletproofTest, BatchesFailOnAnyBadMember)
{
    const zkp_generator five_g = FiveG();

    constexpr size_t N = 100;
    std::vector<Proof> proofs;
    std::vector<zkp_pedersen_commitment> cs(N);
    std::vector<Extra> extras;
    std::vector<zkp_generator> gens;
    for (size_t i = 0; i < N; ++i) {
        const Bytes32 blind = RandomKey(), nonce = RandomKey();
        const uint64_t v = i * 7919;
        // i % 4 selects absent, empty, one byte or 33 bytes. i % 5 below selects the generator,
        // and as 4 and 5 share no factor, each of the 20 combinations occurs five times among 100
        // members.
        extras.push_back(i % 4 == 0 ? Extra{} : Extra{Proof(i % 4 == 1 ? 0 : i % 4 == 2 ? 1 : 33, (unsigned char)i)});
        gens.push_back(i % 5 == 3 ? five_g : zkp_generator_const_h);
        ASSERT_EQ(zkp_pedersen_commit(s_ctx, &cs[i], blind.data(), v, &gens[i], &zkp_generator_const_g), 1);
        const unsigned char* blinds[] = {blind.data()};
        Proof proof(PROOF_SIZE);
        size_t len = proof.size();
        // Calls the prover directly because the Prove helper is fixed to H. The same nonce serves
        // for both purposes.
        ASSERT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), &len, nullptr, nullptr,
                                                   nullptr, &v, nullptr, blinds, nullptr, 1, &gens[i], 64,
                                                   nonce.data(), nonce.data(), ExtraPtr(extras[i]),
                                                   ExtraLen(extras[i]), nullptr), 1);
        proofs.push_back(proof);
    }
    // Copies the first n elements, so a batch can be altered while the originals stay good. n must
    // not exceed the size.
    auto first = [](const auto& v, size_t n) { return std::vector(v.begin(), v.begin() + n); };
    struct Bad {
        const char* name;
        // Receives copies of member k's proof, commitment, extra data and generator and spoils one
        // of them; k itself is needed to find another member's commitment.
        std::function<void(size_t k, Proof&, zkp_pedersen_commitment&, Extra&, zkp_generator&)> spoil;
    };
    const Bad bads[] = {
        {"a scalar", [](size_t, Proof& p, auto&, auto&, auto&) { p[OFF_B2 + 5] ^= 1; }},
        {"a round's x", [](size_t, Proof& p, auto&, auto&, auto&) { p[OFF_LR + 32 * 7 + 31] ^= 1; }},
        {"T1's flag", [](size_t, Proof& p, auto&, auto&, auto&) { p[OFF_FLAGS1] ^= 1 << 2; }},
        {"a round's flag", [](size_t, Proof& p, auto&, auto&, auto&) { p[OFF_FLAGS2] ^= 1 << 3; }},
        {"another member's commitment", [&](size_t k, auto&, zkp_pedersen_commitment& c, auto&, auto&) {
             // Wraps around at the end: member 99 takes the commitment of member 0.
             c = cs[(k + 1) % N];
         }},
        {"the extra data", [](size_t, auto&, auto&, Extra& e, auto&) { e = e ? Extra{} : Extra{Proof{1}}; }},
        {"the value generator", [&](size_t, auto&, auto&, auto&, zkp_generator& g) {
             // Swaps H for 5*G or the reverse, so the generator changes whichever one the member
             // uses.
             g = std::memcmp(g.data, five_g.data, 64) == 0 ? zkp_generator_const_h : five_g;
         }},
    };
    // On the calling thread alone, and shared over threads by bits beside the
    // proofs' own points.
    for (size_t threads : {size_t(1), size_t(3), size_t(8)}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ProverThreadsScope scope(threads);
        for (size_t n : {size_t(0), size_t(1), size_t(10), N}) {
            EXPECT_EQ(VerifyMulti(first(proofs, n), first(cs, n), first(extras, n), PROOF_SIZE, first(gens, n)), 1) << n;
        }
        for (size_t n : {size_t(10), N}) {
            // For 10 members the bad one sits at 0, 8 and 9, for 100 at 0, 53 and 99. Members 8
            // and 53 use 5*G, the others H, so both generators are covered.
            for (size_t k : {size_t(0), n / 2 + 3, n - 1}) {
                for (const Bad& bad : bads) {
                    SCOPED_TRACE(std::string(bad.name) + " of member " + std::to_string(k) + " of " + std::to_string(n));
                    auto p = first(proofs, n);
                    auto c = first(cs, n);
                    auto e = first(extras, n);
                    auto g = first(gens, n);
                    bad.spoil(k, p[k], c[k], e[k], g[k]);
                    EXPECT_EQ(VerifyMulti(p, c, e, PROOF_SIZE, g), 0);
                }
            }
        }
    }
}

TEST_F(ZkpBulletproofTest, ProveRefusals)
{
    Bytes32 nonce = RandomKey(), priv = RandomKey();
    int ret = -1;
    // A blinding factor equal to the group order is out of range. Passing ret turns off the
    // helper's own check for success.
    Prove(5, OrderN(), nonce, priv, std::nullopt, nullptr, &ret);
    EXPECT_EQ(ret, 0);
    Prove(5, Scalar32(0), nonce, priv, std::nullopt, nullptr, &ret); // a zero blinding factor
    EXPECT_EQ(ret, 0);

    Bytes32 blind = RandomKey();
    const unsigned char* blinds[] = {blind.data()};
    uint64_t v = 9, minv = 1, min0 = 0;
    Proof proof(PROOF_SIZE);
    size_t len = PROOF_SIZE;
    unsigned char taux[32];
    // Commitments to 10 and to 9 with the same blinding factor; the prover is given the value 9.
    zkp_pedersen_commitment wrong = Commit(blind, v + 1), right = Commit(blind, v);
    const zkp_pedersen_commitment* wp[] = {&wrong};
    const zkp_pedersen_commitment* rp[] = {&right};
    size_t small = PROOF_SIZE - 1;
    // Output buffer too small, unsupported options, a commitment that does not match; then good calls.
    struct Case {
        size_t* plen;
        unsigned char* tau_x;
        const uint64_t* min_value;
        const zkp_pedersen_commitment* const* commits;
        size_t nbits;
        const unsigned char* priv;
        int expected;
    };
    // The order matters: the last entry must succeed, because its proof is left in the shared
    // buffer and examined after the loop.
    const Case cases[] = {
        {&small, nullptr, nullptr, nullptr, 64, priv.data(), 0},
        {&len, taux, nullptr, nullptr, 64, priv.data(), 0},
        {&len, nullptr, &minv, nullptr, 64, priv.data(), 0},
        {&len, nullptr, &min0, nullptr, 64, priv.data(), 0},
        {&len, nullptr, nullptr, nullptr, 32, priv.data(), 0},
        {&len, nullptr, nullptr, wp, 64, priv.data(), 0},
        {&len, nullptr, nullptr, rp, 64, priv.data(), 1},
        {&len, nullptr, nullptr, nullptr, 64, nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), c.plen, c.tau_x, nullptr, nullptr,
                                                   &v, c.min_value, blinds, c.commits, 1, &zkp_generator_const_h, c.nbits,
                                                   nonce.data(), c.priv, nullptr, 0, nullptr),
                  c.expected)
            << "case " << (&c - cases);
    }
    EXPECT_EQ(Verify(proof, right, std::nullopt), 1);
    // No private nonce: the rewind nonce serves for both, so rewinding also returns the blinding factor.
    EXPECT_EQ(proof, Prove(v, blind, nonce, nonce, std::nullopt));
    uint64_t got = 0;
    unsigned char b[32];
    ASSERT_EQ(zkp_bulletproof_rangeproof_rewind(s_ctx, &got, b, proof.data(), proof.size(), &right,
                                                &zkp_generator_const_h, nonce.data(), nullptr, 0, nullptr), 1);
    EXPECT_EQ(got, v);
    EXPECT_EQ(Hex(b, 32), Hex(blind.data(), 32));
}

TEST_F(ZkpBulletproofTest, RewindReadsTheFirstBytesUpToTheLongestProof)
{
    // Rewinding reads bytes 0..192 (taux, mu, flags, A, S, T1, T2) of a proof
    // of 193 to 1319 bytes (the longest the format has room for), as the other
    // implementations of this proof do; verification takes 675 only.
    const uint64_t v = 0x0123456789abcdefULL;
    // One nonce is used for both roles below, so rewinding can also be checked for the blinding
    // factor.
    const Bytes32 blind = RandomKey(), nonce = RandomKey();
    unsigned char message[20];
    // Gives 1, 8, 15 up to 134: distinct bytes that fit without wrapping.
    for (int i = 0; i < 20; ++i) message[i] = (unsigned char)(i * 7 + 1);
    const Proof proof = Prove(v, blind, nonce, nonce, std::nullopt, message);
    const zkp_pedersen_commitment c = Commit(blind, v);
    // Lengths on either side of each limit: 192 and 193 for the bytes needed, 1319 and 1320 for
    // the longest accepted, and 674 to 676 around the length that verifies.
    const struct {
        size_t len;
        int rewinds;
    } cases[] = {{0, 0},    {64, 0},   {192, 0},  {193, 1},  {194, 1},  {353, 1},  {674, 1},
                 {675, 1},  {676, 1},  {1317, 1}, {1318, 1}, {1319, 1}, {1320, 0}, {1321, 0},
                 {1351, 0}, {2000, 0}, {4096, 0}};
    for (const auto& t : cases) {
        Proof buf(t.len, 0xcc);
        // Shorter buffers get the start of the proof; longer ones get all 675 bytes and keep the
        // 0xcc filler behind them, which rewinding must not mind.
        std::copy(proof.begin(), proof.begin() + std::min(t.len, proof.size()), buf.begin());
        uint64_t got = 0;
        unsigned char msg[20] = {0}, b[32] = {0};
        EXPECT_EQ(zkp_bulletproof_rangeproof_rewind(s_ctx, &got, b, buf.data(), buf.size(), &c, &zkp_generator_const_h,
                                                    nonce.data(), nullptr, 0, msg),
                  t.rewinds)
            << t.len;
        if (t.rewinds) {
            EXPECT_EQ(got, v) << t.len;
            EXPECT_EQ(Hex(msg, 20), Hex(message, 20)) << t.len;
            EXPECT_EQ(Hex(b, 32), Hex(blind.data(), 32)) << t.len;
        }
        if (t.len) {
            // Rewinding alone is no sign of a valid proof: a 193-byte prefix rewinds but fails
            // here.
            EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, buf.data(), buf.size(), nullptr, &c, 1, 64,
                                                        &zkp_generator_const_h, nullptr, 0),
                      t.len == PROOF_SIZE ? 1 : 0)
                << t.len;
        }
    }
}

TEST_F(ZkpBulletproofTest, RandomBytesNeverVerify)
{
    std::uniform_int_distribution<int> d(0, 255);
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 1);
    // Serves as the template for the structured junk and as the good partner in the batch check.
    Proof valid = Prove(1, blind, RandomKey(), RandomKey(), std::nullopt);
    for (int round = 0; round < 150; ++round) {
        Proof junk(PROOF_SIZE);
        for (auto& b : junk) b = (unsigned char)d(rng);
        if (round % 3 == 0) {
            // Keep the structure valid (scalars below n, points on the curve)
            // so that the full verification runs.
            junk = valid;
            for (size_t i = 0; i < 64; ++i) junk[i] = (unsigned char)d(rng);
            for (size_t i = OFF_THAT; i < OFF_FLAGS2; ++i) junk[i] = (unsigned char)d(rng);
            // Clearing the top bit keeps a scalar below 2^255, which is less than the group order,
            // so it is not turned away for its range.
            for (size_t off : {size_t(0), size_t(32), OFF_THAT, OFF_A1, OFF_A1 + 32, OFF_A1 + 64, OFF_B2}) junk[off] &= 0x7f;
            junk[OFF_FLAGS1] = (unsigned char)d(rng);
            junk[OFF_FLAGS2] = (unsigned char)d(rng);
            junk[OFF_FLAGS2 + 1] = (unsigned char)d(rng);
            // Reached in rounds divisible by three and odd, such as 3 and 9. It exchanges the
            // first two round coordinates, bytes 355 to 386 with 387 to 418, which remain x
            // coordinates of real points.
            if (round % 2) std::swap_ranges(junk.begin() + OFF_LR, junk.begin() + OFF_LR + 32, junk.begin() + OFF_LR + 32);
        }
        EXPECT_EQ(Verify(junk, c, std::nullopt), 0) << round;
        // A good member in the batch must not hide the bad one.
        EXPECT_EQ(VerifyMulti({valid, junk}, {c, c}, {std::nullopt, std::nullopt}), 0) << round;
    }
}

TEST_F(ZkpBulletproofTest, OtherValueGenerator)
{
    // The commitment, the proof and the first verification all use 5*G. Verifying the same bytes
    // on H must fail, so the value generator is part of the statement.
    const zkp_generator gen = FiveG();

    Bytes32 blind = RandomKey(), nonce = RandomKey(), priv = RandomKey();
    uint64_t v = 99;
    zkp_pedersen_commitment c;
    ASSERT_EQ(zkp_pedersen_commit(s_ctx, &c, blind.data(), v, &gen, &zkp_generator_const_g), 1);
    const unsigned char* blinds[] = {blind.data()};
    Proof proof(PROOF_SIZE);
    size_t len = proof.size();
    ASSERT_EQ(zkp_bulletproof_rangeproof_prove(s_ctx, nullptr, s_gens, proof.data(), &len, nullptr, nullptr, nullptr, &v,
                                               nullptr, blinds, nullptr, 1, &gen, 64, nonce.data(), priv.data(),
                                               nullptr, 0, nullptr), 1);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), len, nullptr, &c, 1, 64, &gen,
                                                nullptr, 0), 1);
    EXPECT_EQ(zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, s_gens, proof.data(), len, nullptr, &c, 1, 64,
                                                &zkp_generator_const_h, nullptr, 0), 0);
}

TEST_F(ZkpBulletproofTest, ProverThreadsSetting)
{
    // Per calling thread, 1 by default, 0 counting as 1 and at most 16; each call answers the previous setting.
    EXPECT_EQ(zkp_bulletproof_set_prover_threads(4), 1u);
    // Answers the 4 set before, and the next call answers 1, which shows how the 0 was stored.
    EXPECT_EQ(zkp_bulletproof_set_prover_threads(0), 4u);
    EXPECT_EQ(zkp_bulletproof_set_prover_threads(100), 1u);
    size_t other = 0;
    // A new thread sees the default of 1, although this thread has just asked for 100.
    std::thread([&] { other = zkp_bulletproof_set_prover_threads(1); }).join();
    EXPECT_EQ(other, 1u);
    // Shows that 100 was stored as 16, and puts this thread back to 1 for whatever runs on it
    // next.
    EXPECT_EQ(zkp_bulletproof_set_prover_threads(1), 16u);
}

TEST_F(ZkpBulletproofTest, ProofsSharedOverThreadsMatchUnderContention)
{
    // More proofs at once than the workers can serve: each caller runs the
    // shares no worker has taken, and every proof is the one-thread proof.
    struct Case {
        uint64_t v;
        Bytes32 blind, nonce, priv;
        Proof single;
    };
    std::vector<Case> cases;
    std::uniform_int_distribution<uint64_t> dv;
    for (int i = 0; i < 24; ++i) {
        Case c{i < 2 ? (i ? UINT64_MAX : 0) : dv(rng) >> (i % 64), RandomKey(), RandomKey(), RandomKey(), {}};
        // The reference proofs are made one after another, before any caller thread exists.
        c.single = Prove(c.v, c.blind, c.nonce, c.priv, EXTRA);
        cases.push_back(c);
    }
    // Both vectors have their full size before the threads start. Each caller writes to elements
    // of its own index and nothing is resized, so no lock is needed.
    std::vector<Proof> shared(cases.size());
    std::vector<int> results(cases.size(), -1);
    std::vector<std::thread> callers;
    std::atomic<size_t> next{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            // The setting belongs to the calling thread, so each caller makes its own scope. Two
            // callers run with each of the three counts.
            const ProverThreadsScope scope(size_t(4 + 4 * (t % 3))); // 4, 8, 12
            // fetch_add hands out each index once; a caller stops when it draws one past the last
            // case.
            for (size_t i; (i = next.fetch_add(1)) < cases.size();) {
                const Case& c = cases[i];
                // The result code is stored instead of judged here; the main thread checks it
                // after the join.
                shared[i] = Prove(c.v, c.blind, c.nonce, c.priv, EXTRA, nullptr, &results[i]);
            }
        });
    }
    for (auto& th : callers) th.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], 1) << i;
        EXPECT_EQ(shared[i], cases[i].single) << i;
        EXPECT_EQ(Verify(shared[i], Commit(cases[i].blind, cases[i].v), EXTRA), 1) << i;
    }
}

TEST_F(ZkpBulletproofTest, ConcurrentFirstVerification)
{
    // A fresh generator set builds its tables on first use; several threads
    // verifying at once must all see complete tables.
    zkp_bulletproof_generators* gens = zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 256);
    ASSERT_NE(gens, nullptr);
    // The proof below is made with the suite's generators, so the new set stays unused until the
    // threads start. It was created from the same G, which is why a proof from one set verifies
    // with the other.
    Bytes32 blind = RandomKey();
    zkp_pedersen_commitment c = Commit(blind, 31337);
    Proof proof = Prove(31337, blind, RandomKey(), RandomKey(), EXTRA);
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            Proof mine = proof;
            // Thread 3 checks a damaged copy, with a bit flipped in the x coordinate of S (bytes
            // 97 to 128). A verifier that accepted everything while tables were being built would
            // show up here.
            if (t == 3) mine[100] ^= 1;
            int r = zkp_bulletproof_rangeproof_verify(s_ctx, nullptr, gens, mine.data(), mine.size(), nullptr, &c, 1, 64,
                                                      &zkp_generator_const_h, EXTRA.data(), EXTRA.size());
            (r ? good : bad)++;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 3);
    EXPECT_EQ(bad.load(), 1);
    zkp_bulletproof_generators_destroy(s_ctx, gens);
    EXPECT_EQ(zkp_bulletproof_generators_create(s_ctx, &zkp_generator_const_g, 64), nullptr); // too few for 64 bits
}

} // namespace
