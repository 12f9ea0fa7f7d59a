// The nine programs built into the program: SPIR-V 1.3 modules, each with one entry point "main"
// of the right stage, and the interface the pipelines are built against (bindings, push blocks,
// vertex inputs).
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/vk_shaders.h"

using namespace vkr;

namespace {

// Reads each built-in SPIR-V binary word by word, gathers its entry points, decorations, variables
// and workgroup size into a Module, and compares those with fixed expectations. Both tests go
// through parse(); the first checks pointer, size and magic number before it parses, while the
// second parses straight away and so relies on the programs being present. The values are the
// opcode numbers of the SPIR-V specification.
constexpr u32 kOpMemberDecorate = 72, kOpEntryPoint = 15, kOpDecorate = 71, kOpVariable = 59,
              kOpExecutionMode = 16;
constexpr u32 kDecorationLocation = 30, kDecorationBinding = 33, kDecorationDescriptorSet = 34, kDecorationOffset = 35;
constexpr u32 kStorageInput = 1, kStorageUniformConstant = 0, kStoragePushConstant = 9;

struct Module {
    u32 version = 0;
    std::vector<std::pair<u32, std::string>> entries; // execution model, name
    // All four are keyed by the SPIR-V result id, which is what lets a variable's storage class be
    // joined with its location, binding or set.
    std::map<u32, u32> location, binding, set, storage;
    // Filled in stream order from each Offset member decoration, whichever struct it belongs to,
    // so an exact comparison also shows that no other struct in the module carries offsets.
    std::vector<u32> push_offsets; // member offsets of the push block
    u32 local_size_x = 0, local_size_y = 0;
};

std::string literal(const u32 *words, u32 count)
{
    // SPIR-V packs four characters into a word, pads with zeros and, in an entry point, puts
    // interface ids after the name. "main" plus its terminator fills two words, and the cut at the
    // first zero byte drops the padding and the ids.
    std::string s(reinterpret_cast<const char *>(words), count * 4);
    return s.substr(0, s.find('\0'));
}

Module parse(const SpirvProgram &p)
{
    Module m;
    const u32 *w = p.code;
    const u32 n = static_cast<u32>(p.bytes / 4);
    m.version = w[1];
    // The first five words are the header (magic, version, generator, id bound, schema);
    // instructions start at word 5.
    for (u32 i = 5; i < n;) {
        // The low half holds the opcode and the high half the length in words, this word included:
        // 0x00040047 is opcode 71 (OpDecorate) with 4 words.
        const u32 op = w[i] & 0xFFFF, len = w[i] >> 16;
        // A zero length would leave i where it is and loop forever.
        if (len == 0) break;
        if (op == kOpEntryPoint) m.entries.emplace_back(w[i + 1], literal(w + i + 3, len - 3));
        if (op == kOpDecorate && w[i + 2] == kDecorationLocation) m.location[w[i + 1]] = w[i + 3];
        if (op == kOpDecorate && w[i + 2] == kDecorationBinding) m.binding[w[i + 1]] = w[i + 3];
        if (op == kOpDecorate && w[i + 2] == kDecorationDescriptorSet) m.set[w[i + 1]] = w[i + 3];
        // Word 1 of OpVariable is the result type, so the id is in word 2 and the storage class in
        // word 3.
        if (op == kOpVariable) m.storage[w[i + 2]] = w[i + 3];
        if (op == kOpMemberDecorate && w[i + 3] == kDecorationOffset) m.push_offsets.push_back(w[i + 4]);
        // Mode 17 is LocalSize, followed by x, y and z; z is not kept.
        if (op == kOpExecutionMode && w[i + 2] == 17) {
            m.local_size_x = w[i + 3];
            m.local_size_y = w[i + 4];
        }
        i += len;
    }
    return m;
}

// Asking for a location leaves out built-in inputs such as the vertex index, which carry a BuiltIn
// decoration instead.
int count_storage(const Module &m, u32 storage, bool with_location)
{
    int n = 0;
    for (const auto &[id, s] : m.storage)
        if (s == storage && (!with_location || m.location.count(id))) ++n;
    return n;
}

TEST(VkShaders, NineSpirv13ModulesEachWithMainOfItsStage)
{
    struct Case {
        int program;
        const char *name;
        u32 model; // 0 vertex, 4 fragment, 5 compute
    };
    const Case cases[] = {{kProgGeoVert, "spv_geo_vert", 0},         {kProgGeoFrag, "spv_geo_frag", 4},
                          {kProgTexVert, "spv_geo_tex_vert", 0},     {kProgTexFrag, "spv_geo_tex_frag", 4},
                          {kProgBlitVert, "spv_blit_vert", 0},       {kProgBlitFrag, "spv_blit_frag", 4},
                          {kProgPackComp, "spv_pack_comp", 5},       {kProgPresentVert, "spv_present_vert", 0},
                          {kProgPresentFrag, "spv_present_frag", 4}};
    for (const Case &c : cases) {
        const SpirvProgram p = spirv_program(c.program);
        ASSERT_NE(p.code, nullptr) << c.name;
        EXPECT_STREQ(p.name, c.name);
        // 20 bytes are the five header words; the assertion stops the test before parse() could
        // read past a shorter program.
        ASSERT_GE(p.bytes, 20u) << c.name;
        EXPECT_EQ(p.bytes % 4, 0u) << c.name;
        EXPECT_EQ(p.code[0], 0x07230203u) << c.name;
        const Module m = parse(p);
        EXPECT_EQ(m.version, 0x00010300u) << c.name;
        ASSERT_EQ(m.entries.size(), 1u) << c.name;
        EXPECT_EQ(m.entries[0].first, c.model) << c.name;
        EXPECT_EQ(m.entries[0].second, "main") << c.name;
    }
    // One past the last program and one below the first: both ends of the range must answer with a
    // null pointer.
    EXPECT_EQ(spirv_program(kProgCount).code, nullptr);
    EXPECT_EQ(spirv_program(-1).code, nullptr);
}

TEST(VkShaders, InterfacesMatchThePipelines)
{
    // Vertex inputs with a location: two untextured, nine textured, none for the blit and present.
    EXPECT_EQ(count_storage(parse(spirv_program(kProgGeoVert)), kStorageInput, true), 2);
    EXPECT_EQ(count_storage(parse(spirv_program(kProgTexVert)), kStorageInput, true), 9);
    EXPECT_EQ(count_storage(parse(spirv_program(kProgBlitVert)), kStorageInput, true), 0);
    EXPECT_EQ(count_storage(parse(spirv_program(kProgPresentVert)), kStorageInput, true), 0);

    // Push blocks: member offsets as the pipeline layouts size them.
    EXPECT_EQ(parse(spirv_program(kProgGeoVert)).push_offsets, (std::vector<u32>{0, 4, 8}));
    EXPECT_EQ(parse(spirv_program(kProgBlitFrag)).push_offsets, (std::vector<u32>{0, 4, 8, 12, 16, 32}));
    EXPECT_EQ(parse(spirv_program(kProgTexFrag)).push_offsets, (std::vector<u32>{0, 4, 8, 12, 16, 20, 32}));
    EXPECT_EQ(parse(spirv_program(kProgPackComp)).push_offsets, (std::vector<u32>{0, 4, 8}));
    EXPECT_EQ(parse(spirv_program(kProgPresentFrag)).push_offsets, (std::vector<u32>{0}));

    // Set 0: the blit, textured and present fragments sample binding 0; the pack program samples
    // binding 0 and stores to binding 1, in 8 x 8 groups.
    for (int program : {kProgBlitFrag, kProgTexFrag, kProgPresentFrag, kProgPackComp}) {
        const Module m = parse(spirv_program(program));
        std::vector<u32> bindings;
        // The map runs in id order, not binding order, so {0, 1} also requires the sampled image
        // to have the lower id. at() throws, and so fails the test, if a bound id has no set or is
        // not a variable.
        for (const auto &[id, b] : m.binding) {
            EXPECT_EQ(m.set.at(id), 0u) << program;
            EXPECT_EQ(m.storage.at(id), kStorageUniformConstant) << program;
            bindings.push_back(b);
        }
        EXPECT_EQ(bindings, program == kProgPackComp ? (std::vector<u32>{0, 1}) : (std::vector<u32>{0})) << program;
    }
    const Module pack = parse(spirv_program(kProgPackComp));
    EXPECT_EQ(pack.local_size_x, 8u);
    EXPECT_EQ(pack.local_size_y, 8u);
    EXPECT_EQ(count_storage(pack, kStoragePushConstant, false), 1);
}

} // namespace
