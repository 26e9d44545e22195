/*
 * Builds the noise-reduction pipeline in two ports. Port 0 holds a DCT calculator fed with the
 * tree's source profile, the requested weight-set record and the strength, and it is connected
 * only on the first prepare. Port 1 holds the noise operator, which takes both input images, the
 * calculator's first output and its weight sets, and any linked SHM matrices. The operator's
 * output 0 becomes the node's output. The maker globals let tests replace either element before
 * Prepare runs.
 */
#include "nodes/noise_node.h"

#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "operators/dct_calculator.h"
#include "operators/noise_operator.h"
#include "operators/shm_matrix.h"

namespace {

// The three literal matrix tags equal TNNoiseNode::kTagMatrix. They are links in slots 3 to 5 with
// bindings 5 to 7, while strength, levels and channels are fixed-size parameters of 8, 1 and 1
// bytes.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_INPUT2, 0, 2, 1},
    {TNNoiseNode::kTagStrength, 8, -1, 2},
    {TNNoiseNode::kTagLevels, 1, -1, 3},
    {TNNoiseNode::kTagChannels, 1, -1, 4},
    {0x8050, 0, 3, 5},
    {0x8051, 0, 4, 6},
    {0x8052, 0, 5, 7},
};

// The calculator's port and the operator's.
constexpr std::uint16_t kCalculatorPort = 0;
constexpr std::uint16_t kOperatorPort = 1;
// Weight sets the node asks for at most.
constexpr std::uint16_t kMaxWeightSets = 3;

// These stay null unless the test seam sets them, and Prepare then builds the calculator and
// operator itself.
TNDctCalculatorMaker gCalculatorMaker = nullptr;
TNNoiseOperatorMaker gOperatorMaker = nullptr;

}  // namespace

// The makers are process-wide and are read at each Prepare, so they affect every noise node
// prepared until they are set again.
void TNSetNoiseNodeMakersForTesting(TNDctCalculatorMaker calculator, TNNoiseOperatorMaker op) noexcept {
  gCalculatorMaker = calculator;
  gOperatorMaker = op;
}

TNNoiseNode::TNNoiseNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 2, 8, owner, treeCache, ownCache) {}

std::int32_t TNNoiseNode::Prepare() {
  return PrepareWith(1, [&] {
    TNProfileObject* profile = tree ? tree->GetSourceProfile(1) : nullptr;
    // With a null tree the profile is null too, so this throw also keeps the unguarded tree use
    // below from being reached.
    if (profile == nullptr) TNThrowStatus(TN_MISSING, -2, nullptr);
    TNImage* a = ReadImage(TN_TAG_NODE_INPUT);
    TNImage* b = ReadImage(TN_TAG_NODE_INPUT2);
    std::uint8_t levels = 0;
    ReadParameter(kTagLevels, 1, &levels);
    // Levels 0 to 3 pass. For example, 4 throws, because at most kMaxWeightSets weight-set slots
    // exist.
    if (levels > kMaxWeightSets) TNThrow(TN_PARAM_RANGE);
    std::uint8_t channels = 0;
    ReadParameter(kTagChannels, 1, &channels);
    if (channels != 1 && channels != 3) TNThrow(TN_PARAM_RANGE);
    TNWeightSetRecord sets;
    sets.count = levels;
    sets.singleChannel = channels == 1 ? 1 : 0;
    std::uint8_t r12[4];
    sets.Encode(r12);
    std::uint8_t r8[8];
    ReadParameter(kTagStrength, sizeof r8, r8);
    // A tree file can bind anything to the matrix links.
    TNObject* matrices[3];
    for (int i = 0; i < 3; ++i) {
      matrices[i] = OptionalLink(kTagMatrix[i]);
      // The cast result is discarded. It only checks each linked matrix's class before anything is
      // connected, and the matrix is cast again when its slot is filled.
      if (matrices[i] != nullptr) TNObjectCast<TNShmMatrix>(matrices[i]);
    }

    // On a repeat prepare the existing calculator's outputs are reused, and no new calculator or
    // fixed links are made.
    TNObjectArray* co = Port(kCalculatorPort) ? Port(kCalculatorPort)->GetOutputs() : nullptr;
    if (Port(kCalculatorPort) == nullptr) {
      TNRef<TNLink> setsLink = FixedLink({{TN_TAG_NOISE_LEVELS, sizeof r12, r12}});
      TNRef<TNLink> strengthLink = FixedLink({{kTagStrength, sizeof r8, r8}});
      TNObjectArray* inputs = InputArray({profile, setsLink.Get(), strengthLink.Get()});
      TNDctCalculator* calculator = gCalculatorMaker ? gCalculatorMaker() : nullptr;
      if (calculator == nullptr) calculator = new TNDctCalculator(0, nullptr);
      co = ConnectPort(kCalculatorPort, calculator, inputs, false);
    }
    if (co == nullptr) TNThrow(TN_MISSING);
    // Output 0 of the calculator is a link. Its outputs from index 1 onward are the weight sets.
    TNLink* finished = TNObjectCast<TNLink>(co->GetAt(0));
    std::uint8_t lowered[4];
    // When the calculator's link carries a levels record, that record replaces the requested one.
    // For example, a request for 3 sets answered with 2 gives made = 2, which fills slots 3 and 4.
    if (finished->GetAttribute(TN_TAG_NOISE_LEVELS, sizeof lowered, lowered) == 0) sets = TNWeightSetRecord::Decode(lowered);
    // Clamping to 3 keeps the calculator index at 1 to 3 and the operator slot at 3 to 5 even if
    // the decoded count is larger.
    const std::uint32_t made = sets.count < kMaxWeightSets ? sets.count : kMaxWeightSets;

    TNNoiseOperator* op = gOperatorMaker ? gOperatorMaker(tree) : nullptr;
    if (op == nullptr) op = new TNNoiseOperator(0, tree);
    op->SetInnerCache(tree->GetTileCache(0));
    TNObjectArray* inputs = nullptr;
    // Until ConnectPort takes them over, the array and the operator belong to this lambda, so a
    // failed SetAt or allocation destroys both before rethrowing.
    try {
      inputs = new TNObjectArray;
      inputs->SetAt(a, 0);
      inputs->SetAt(b, 1);
      inputs->SetAt(finished, 2);
      // Slot layout: 0 and 1 are the images, 2 is the calculator link, 3 onward are the weight
      // sets, and matrices start at kTNNoiseFirstMatrix.
      for (std::uint32_t i = 0; i < made; ++i) inputs->SetAt(co->GetAt(1 + i), 3 + i);
      for (std::uint32_t i = 0; i < 3; ++i)
        if (matrices[i] != nullptr)
          inputs->SetAt(TNObjectCast<TNShmMatrix>(matrices[i]), kTNNoiseFirstMatrix + i);
    } catch (...) {
      TNObject::DestroyQuietly(inputs);
      TNObject::DestroyQuietly(op);
      throw;
    }
    TNObjectArray* outputs = ConnectPort(kOperatorPort, op, inputs, false);
    TNObject* output = outputs ? outputs->GetAt(0) : nullptr;
    // A missing operator output is reported with the same status and detail as a missing profile.
    if (output == nullptr) TNThrowStatus(TN_MISSING, -2, nullptr);
    PublishOutput(output);
  });
}
