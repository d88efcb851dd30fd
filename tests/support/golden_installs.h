// SHA-256 of what installs of the demo package write, in plan order,
// recorded once and checked by eye: each patched timeline differs from its
// input in hth_dead alone. Tests compare against these rather than against
// what the code under test computes.
#pragma once

#include <string_view>

namespace bvl::test {

// gold2 onto the package's vanilla baseline: the eight class timelines,
// then drop_light_gold2.particles, color_light.texture and gold2.texture.
inline constexpr std::string_view kGold2OntoBaseline[] = {
    // amazon
    "6bb0d31fb42efa051cead9ebfcbed2b5c1445f43528c9aff30244e3df1f64f03",
    // assassin
    "fa88fd44085bd146df9658821bcaffe2584da6d0f2d10176c41cea1d0c326be9",
    // barbarian
    "fa9068b7cab4fc920966685a28939251e18c6507a4c93328cba1ed91570b130a",
    // druid
    "7aba57db82a51c36df91b020743087a60b64f49844d893df40df5b92157b25e3",
    // necromancer
    "00c2dac3e838dd00f30ce482d870ff9b06b15d360a795ead418d8f1e64450e2b",
    // paladin
    "ef0629ce42af19b5147808800a13982a25ade037f916ff370a285eb1a32428b3",
    // sorceress
    "df1e26ca485029a1f1f5b04cc6166c9d94628c0bf3e5325ff9e6dc3d4e8e0e6a",
    // warlock
    "e17bff7af8a5669c92a4a2df3cea91dfa4f0922c3281aae50f1cd040b6eccbea",
    // drop_light_gold2.particles
    "1a8094cfcbd29802c4041c0113e3cb2c1a4c2e5a3401029772520358f2c64a27",
    // color_light.texture
    "dcb36ff33fa25fa1de25dfba35066a3c1a10a016512f21f03369cee47126f959",
    // gold2.texture
    "bd32da91b888207bdd5206cb6ee68b6676df69dacd3dc282b4a88031c2930f20",
};

// gold2 into the demo mods folder's mod; sorceress and warlock from the
// baseline.
inline constexpr std::string_view kGold2OntoDemoMods[] = {
    // amazon
    "712910a2e1b8ca3cd7ab7a80e72a9796c74e84e59fdea0c101848a73f35f296d",
    // assassin
    "4e719b46b3bdf6550cc02a2d2d0a053a4e7d4c9661f5c763a4ea5900e4c2e27c",
    // barbarian
    "bf05bcec6b5d24a0974e1ead331d6af029e136a719461d6a783a1337e3e77ddc",
    // druid
    "c5e544362a1cdace979978a59520721f886785331a08938cbc68566bf115a15e",
    // necromancer
    "ca42e0cda36c1311ffc327bdb1093890f1530d7ca954bea656b4a65a93fd7c09",
    // paladin
    "fda83f9f498a0929cb77d06a204407fee0d53a64db3734f6cdec8e4d6ed3559d",
    // sorceress
    "df1e26ca485029a1f1f5b04cc6166c9d94628c0bf3e5325ff9e6dc3d4e8e0e6a",
    // warlock
    "e17bff7af8a5669c92a4a2df3cea91dfa4f0922c3281aae50f1cd040b6eccbea",
    // drop_light_gold2.particles
    "1a8094cfcbd29802c4041c0113e3cb2c1a4c2e5a3401029772520358f2c64a27",
    // color_light.texture
    "dcb36ff33fa25fa1de25dfba35066a3c1a10a016512f21f03369cee47126f959",
    // gold2.texture
    "bd32da91b888207bdd5206cb6ee68b6676df69dacd3dc282b4a88031c2930f20",
};

// magenta3 over the previous install.
inline constexpr std::string_view kMagenta3OverGold2OntoDemoMods[] = {
    // amazon
    "f8278a1becc6d2c8de329f52ce3477ebe938cbace7f24fff3b081f1998b878a9",
    // assassin
    "39ae7551c49ad78c43a9622da6f3cc815e0ae4c02f7e7ab9616f7a5b5e2a7457",
    // barbarian
    "110dd59690add428e67501a767c47871f0a64417b8a0996b3a3878493790f82f",
    // druid
    "2ff2d3259239dbcac29e0efd87f84fe79b87da50ce9b3cfd91191fd8fee9723a",
    // necromancer
    "61a0f990c944840706f139b8cc6a6a6e806b47446ec616bb1c58f05c443b1694",
    // paladin
    "7efd808badff978a59242469dcfe967e229b73309b3ece2a3923511ff6e79aa9",
    // sorceress
    "069cea23fd858de0536ffb0cbf8ddc2e5695352a674f1ce11b1b83e0a4ff1c51",
    // warlock
    "c0d4a8e9a829ca50d6767ffbbdcdcb0588eb42b3ce630095d6a373aa8446a697",
    // drop_light_magenta3.particles
    "15e9fbe620e275681366e73732b2d4a88b36094705fe660b36da6e43af35457a",
    // color_light.texture
    "dcb36ff33fa25fa1de25dfba35066a3c1a10a016512f21f03369cee47126f959",
    // magenta3.texture
    "6c763726e3a91920f7a3d9ee24e2e9b0e781ceef4203f3e5715199736bd41c3d",
};

// red3 onto the vanilla baseline.
inline constexpr std::string_view kRed3OntoBaseline[] = {
    // amazon
    "6b7d3f7998344714d22e46d2aa11a5fb7dac26ba4adc445b94b91edd7a813488",
    // assassin
    "88dcf99c9f352cde581388826ae1bf76f4a854d6ec7261d5fecbe3d08fd20434",
    // barbarian
    "13e3c140b0e3e31c576d4d9e6f62f119215382874292565a741eabab5e6b2c8f",
    // druid
    "46abfd7f5d10ca831a1300b13a95ccffea3f058d5d68870266d21114f824bfb6",
    // necromancer
    "6a7a55eea92c217aeb439043c6a62a91480b513a825390a963be36bffb155758",
    // paladin
    "e2ec495823ef5fdd6d0ca0dc31871c24985759ea3ac4cea5d71985a9b9b0968e",
    // sorceress
    "e37bcbb22fe4553945084f7b2b40be73223d17a80f4f22bd534fdfaa43beaa69",
    // warlock
    "cea0aaaf392954f9dae9dcc861cc9e48744b18a56a0044742eaa93741f52b8b9",
    // drop_light_red3.particles
    "01ea1a4da41d98b3415ba709b28e3ed4b28ccfefca0c035b11e9edeb59b9019a",
    // color_light.texture
    "dcb36ff33fa25fa1de25dfba35066a3c1a10a016512f21f03369cee47126f959",
    // red3.texture
    "3460c97b53851a74493689c85f5ad9c019b4ac0042a7ff13d18cf45de99d375e",
};

// red3 onto the install plan test's small amazon timeline of another mod.
inline constexpr std::string_view kRed3OntoOtherModAmazon =
    "cfe0e83d5d18e7db2862868ef3b374f22ded4d6f7ec3b6e21734cce324c51fc9";

}  // namespace bvl::test
