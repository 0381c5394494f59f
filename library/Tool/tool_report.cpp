/*
 * Builds a plain-text machine report by handing each row, one at a time, to an emit callback; a
 * callback that returns false stops the whole build, because every section returns false at the
 * first refused row. report_build runs the environment, the optional per-display graphics
 * adapters, the sound outputs and the platform extras, always in that order. Capability rows come
 * from the static CapRows table: flag rows are answered through GlFlagTable under "member|flag"
 * keys, and value rows through GlLimit. ReportRunner runs report_build on a worker thread and
 * posts each row, then a done call, through Post. A shared stop flag is checked both on the worker
 * and inside every posted closure. report_text joins rows with CRLF, and report_save_text writes
 * them in one atomic write.
 */
#include "Tool/tool_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <map>
#include <system_error>

#include "platform/audio/audio.h"
#include "platform/core/file.h"
#include "platform/gpu/gpu_device.h"
#include "platform/core/text_encoding.h"
#include "platform/core/version_info.h"
#include "Tool/tool_pages.h"

namespace {

// One-shot switch: FailNextStart sets it, and Start consumes it with exchange, so only the next
// Start returns false without starting a thread.
std::atomic<bool> g_fail_next_start{false};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes. vsnprintf with a null buffer measures the length n, then a second
// vsnprintf writes into a string of exactly n characters. An encoding error (negative n) or an
// empty result gives an empty string.
std::string Format(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  va_list b;
  va_copy(b, a);
  // This pass consumes `a`, which is why `b` was copied beforehand: a va_list can't be walked a
  // second time after vsnprintf has used it.
  int n = std::vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed is n + 1 so that vsnprintf's terminating null lands on the string's own
  // terminator slot, not past the buffer.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, b);
  va_end(b);
  return out;
}

// Returns the FileVersion string of a file's version resource, converted from CP932 to UTF-8. Any
// failure gives "?": no resource, an unreadable block, a missing value, or an empty value.
std::string FileVersionOf(const std::string& file) {
  uint32_t size = plat::VersionInfoSize(file);
  std::vector<char> block, translation, value;
  if (size == 0 || !plat::VersionInfoGet(file, size, &block)) return "?";
  // Prefix used when the resource has no translation entry of at least 4 bytes.
  char prefix[64] = "\\StringFileInfo\\041103a4\\";
  if (plat::VersionQueryValue(block, "\\VarFileInfo\\Translation", &translation) && translation.size() >= 4) {
    // The translation entry holds two little-endian 16-bit words. For example, bytes 12 34 56 78
    // give lang 0x3412 and cp 0x7856, so the prefix becomes "\StringFileInfo\34127856\".
    unsigned lang = static_cast<unsigned char>(translation[0]) | static_cast<unsigned char>(translation[1]) << 8;
    unsigned cp = static_cast<unsigned char>(translation[2]) | static_cast<unsigned char>(translation[3]) << 8;
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", lang, cp);
  }
  // A value that is present but starts with a null byte counts as missing.
  if (!plat::VersionQueryValue(block, std::string(prefix) + "FileVersion", &value) || value.empty() || !value[0])
    return "?";
  return plat::Cp932ToUtf8(value.data());
}

}  // namespace

// Returns "?" when the OS query failed, uses "Linux" when there is no pretty name, and replaces
// each empty part with "?". For example, "Example OS", "Linux", "6.1" and "x86_64" give "Example
// OS ( Linux 6.1 x86_64  )", with one space after the parenthesis and two before the closing one.
std::string report_os_name(const plat::OsInfo& os) {
  if (!os.ok) return "?";
  std::string name = os.pretty_name.empty() ? std::string("Linux") : os.pretty_name;
  return name + " (" + " " + (os.kernel.empty() ? "?" : os.kernel) + " " + (os.release.empty() ? "?" : os.release) +
         " " + (os.machine.empty() ? "?" : os.machine) + " " + " )";
}

// Fills each output with FileVersionOf for the tool file and the game file, so each one is "?"
// where that file's version can't be read.
void directx_version_probe(const ReportContext& ctx, std::string* tool, std::string* game) {
  *tool = FileVersionOf(ctx.tool_file);
  *game = FileVersionOf(ctx.game_file);
}

std::string report_graphics_version_row(const plat::RendererInfo& r) {
  if (!r.has_context) return std::string("OpenGL ") + kReportUnavailable;
  return Format("OpenGL %d.%d ( ", r.gl_major, r.gl_minor) + r.version + " )";
}

// Called by both report_environment and report_platform_extras, so each of those sections probes
// the CPU on its own.
plat::CpuInfo cpu_features_probe() { return plat::MachineCpu(); }

// Emits the environment section in fixed order: header, folders, blank row, OS, GL version, disk,
// memory, the three CPU feature rows and a closing blank row. It returns false as soon as any emit
// refuses a row.
bool report_environment(const ReportContext& ctx, const ReportEmit& emit) {
  if (!emit("[環境]")) return false;
  // Folders as text: their bytes where they are UTF-8, U+FFFD where not.
  if (!emit("AppPath\t\t\t" + plat::Cp932ToUtf8(plat::NativeToCp932(ctx.tool_folder)))) return false;
  // The save folder goes through the same native-to-CP932-to-UTF-8 conversion as the tool folder.
  if (!emit("SaveFoldPath\t" + plat::Cp932ToUtf8(plat::NativeToCp932(ctx.save_folder)))) return false;
  if (!emit("")) return false;
  if (!emit(report_os_name(plat::MachineOs()))) return false;
  // The graphics runtime's version: the GL the renderer offers.
  if (!emit(report_graphics_version_row(plat::MachineRenderer(0)))) return false;
  // The disk is measured where the tool folder lives. The shifts truncate to whole GiB:
  // 53687091200 free bytes give 50. A failed probe or a zero total gives "?" rows.
  plat::DiskInfo disk = plat::MachineDisk(ctx.tool_folder);
  if (!emit(disk.ok && disk.total_bytes > 0
                ? Format("HDD %" PRIu64 " / %" PRIu64 " GB", disk.free_bytes >> 30, disk.total_bytes >> 30)
                : std::string("HDD ? / ? GB")))
    return false;
  plat::MemoryInfo mem = plat::MachineMemory();
  std::string memory_row = "Memory ? / ? MB [ ?% ]";
  // Checking available against total keeps the unsigned subtraction from wrapping. For example, a
  // 17179869184-byte total with 4294967296 bytes available gives "Memory 12288 / 16384 MB [ 75%
  // ]", where the percentage is truncated integer division.
  if (mem.ok && mem.total_bytes > 0 && mem.available_bytes <= mem.total_bytes) {
    uint64_t used = mem.total_bytes - mem.available_bytes;
    memory_row = Format("Memory %" PRIu64 " / %" PRIu64 " MB [ %d%% ]", used >> 20, mem.total_bytes >> 20,
                        static_cast<int>(used * 100 / mem.total_bytes));
  }
  if (!emit(memory_row)) return false;
  // Each feature prints as 1 or 0, never as unavailable, so a failed probe reads the same as an
  // absent feature.
  plat::CpuInfo cpu = cpu_features_probe();
  if (!emit(Format("MMX\t\t: %d", cpu.mmx ? 1 : 0))) return false;
  if (!emit(Format("SSE\t\t: %d", cpu.sse ? 1 : 0))) return false;
  if (!emit(Format("SSE2\t: %d", cpu.sse2 ? 1 : 0))) return false;
  return emit("");
}

// What this platform adds to the report, after every row of its own
// sections so that those keep their places: the processor's name, cores and
// wider vector units, the renderer each display would get, and each sound
// output's own format.
bool report_platform_extras(const ReportContext& ctx, const ReportEmit& emit) {
  // Each emit is checked, so a refused row ends this section and report_build with it.
  if (!emit("---------- Linux ----------")) return false;
  plat::CpuInfo cpu = cpu_features_probe();
  if (!emit("CPU\t\t: " + (cpu.name.empty() ? std::string("?") : cpu.name))) return false;
  // A core count of zero or below prints "?".
  if (!emit(cpu.cores > 0 ? Format("Cores\t: %d", cpu.cores) : std::string("Cores\t: ?"))) return false;
  if (!emit(Format("AVX\t\t: %d", cpu.avx ? 1 : 0))) return false;
  if (!emit(Format("AVX2\t: %d", cpu.avx2 ? 1 : 0))) return false;
  // Renderer rows appear only when the GPU section is on, one per display index. Each index passed
  // to MachineRenderer is the same one report_d3d_adapters uses for that display.
  if (ctx.gpu_section) {
    std::vector<plat::DisplayInfo> displays = plat::MachineDisplays();
    for (size_t i = 0; i < displays.size(); ++i) {
      plat::RendererInfo r = plat::MachineRenderer(static_cast<int>(i));
      if (!emit(Format("Renderer %02d\t: ", static_cast<int>(i)) + plat::gpu::RendererChoice(r.has_context, r.renderer)))
        return false;
    }
  }
  std::vector<plat::SoundDeviceInfo> devices = plat::MachineSoundDevices();
  // With no sound devices the section ends on a single not-found row, and the result is that
  // emit's result.
  if (devices.empty()) return emit("サウンド出力が見つかりません");
  for (const plat::SoundDeviceInfo& s : devices) {
    // Outputs that failed to open or have no usable rate or channel count are skipped without any
    // row; report_sound_devices prints failure rows for the same cases.
    if (!s.opened || s.frequency <= 0 || s.channels <= 0) continue;
    if (!emit("Output\t\t\t\t\t\t\t= " + s.name) || !emit(Format("Frequency\t\t\t\t\t\t= %d", s.frequency)) ||
        !emit(Format("Channels\t\t\t\t\t\t= %d", s.channels)) ||
        !emit(Format("Format\t\t\t\t\t\t\t= 0x%04X", s.format)) ||
        !emit(Format("Samples\t\t\t\t\t\t\t= %d", s.samples)))
      return false;
  }
  return true;
}

namespace {

// The renderer's capability record, member by member in the order the
// report has always listed it. A flag word has its flags' rows; a value
// row names, where there is one, the GL limit it now shows; a member this
// platform has nothing for keeps its row with kReportUnavailable.
enum class CapKind { kFlags, kInt, kFloat, kVertexShader, kPixelShader };
// One report row of the capability listing. `kind` picks how EmitCaps prints it, and `name` is the
// member shown.
struct CapRow {
  CapKind kind;
  const char* name;
  const char* gl = nullptr;  // the GL limit shown in its place
  // Read only for kFlags rows; each entry becomes one indented row under the member's header.
  std::vector<const char*> flags = {};
};

// Each macro expands to prefixed string literals by literal concatenation, so TF("X_") yields
// "X_MAGFPOINT" through "X_MIPFLINEAR". TF gives 12 names, CMP 8, BLEND 14 and ADDR 6. They are
// undefined right after CapRows.
#define TF(p) p "MAGFPOINT", p "MAGFLINEAR", p "MAGFANISOTROPIC", p "MAGFPYRAMIDALQUAD", p "MAGFGAUSSIANQUAD", \
  p "MINFPOINT", p "MINFLINEAR", p "MINFANISOTROPIC", p "MINFPYRAMIDALQUAD", p "MINFGAUSSIANQUAD", p "MIPFPOINT",  \
  p "MIPFLINEAR"
#define CMP(p) p "NEVER", p "LESS", p "EQUAL", p "LESSEQUAL", p "GREATER", p "NOTEQUAL", p "GREATEREQUAL", p "ALWAYS"
#define BLEND(p) p "ZERO", p "ONE", p "SRCCOLOR", p "INVSRCCOLOR", p "SRCALPHA", p "INVSRCALPHA", p "DESTALPHA", \
  p "INVDESTALPHA", p "DESTCOLOR", p "INVDESTCOLOR", p "SRCALPHASAT", p "BOTHSRCALPHA", p "BOTHINVSRCALPHA",     \
  p "BLENDFACTOR"
#define ADDR(p) p "WRAP", p "MIRROR", p "CLAMP", p "BORDER", p "INDEPENDENTUV", p "MIRRORONCE"

// Built once, on first call, as a function-local static, and kept in report order.
// report_cap_member_names and report_cap_flag_count also read it, so adding, removing or
// reordering a row changes what they return as well as the report.
const std::vector<CapRow>& CapRows() {
  static const std::vector<CapRow> rows = {
      {CapKind::kFlags, "Caps", nullptr, {"D3DCAPS_READ_SCANLINE"}},
      {CapKind::kFlags, "Caps2", nullptr,
       {"D3DCAPS2_CANAUTOGENMIPMAP", "D3DCAPS2_CANCALIBRATEGAMMA", "D3DCAPS2_CANMANAGERESOURCE",
        "D3DCAPS2_DYNAMICTEXTURES", "D3DCAPS2_FULLSCREENGAMMA"}},
      {CapKind::kFlags, "Caps3", nullptr,
       {"D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD", "D3DCAPS3_COPY_TO_VIDMEM", "D3DCAPS3_COPY_TO_SYSTEMMEM",
        "D3DCAPS3_LINEAR_TO_SRGB_PRESENTATION"}},
      {CapKind::kFlags, "PresentationIntervals", nullptr,
       {"D3DPRESENT_INTERVAL_IMMEDIATE", "D3DPRESENT_INTERVAL_ONE", "D3DPRESENT_INTERVAL_TWO",
        "D3DPRESENT_INTERVAL_THREE", "D3DPRESENT_INTERVAL_FOUR"}},
      {CapKind::kFlags, "CursorCaps", nullptr, {"D3DCURSORCAPS_COLOR", "D3DCURSORCAPS_LOWRES"}},
      {CapKind::kFlags, "DevCaps", nullptr,
       {"D3DDEVCAPS_CANBLTSYSTONONLOCAL", "D3DDEVCAPS_CANRENDERAFTERFLIP", "D3DDEVCAPS_DRAWPRIMITIVES2",
        "D3DDEVCAPS_DRAWPRIMITIVES2EX", "D3DDEVCAPS_DRAWPRIMTLVERTEX", "D3DDEVCAPS_EXECUTESYSTEMMEMORY",
        "D3DDEVCAPS_EXECUTEVIDEOMEMORY", "D3DDEVCAPS_HWRASTERIZATION", "D3DDEVCAPS_HWTRANSFORMANDLIGHT",
        "D3DDEVCAPS_NPATCHES", "D3DDEVCAPS_PUREDEVICE", "D3DDEVCAPS_QUINTICRTPATCHES", "D3DDEVCAPS_RTPATCHES",
        "D3DDEVCAPS_RTPATCHHANDLEZERO", "D3DDEVCAPS_SEPARATETEXTUREMEMORIES", "D3DDEVCAPS_TEXTURENONLOCALVIDMEM",
        "D3DDEVCAPS_TEXTURESYSTEMMEMORY", "D3DDEVCAPS_TEXTUREVIDEOMEMORY", "D3DDEVCAPS_TLVERTEXSYSTEMMEMORY",
        "D3DDEVCAPS_TLVERTEXVIDEOMEMORY"}},
      {CapKind::kFlags, "PrimitiveMiscCaps", nullptr,
       {"D3DPMISCCAPS_MASKZ", "D3DPMISCCAPS_CULLNONE", "D3DPMISCCAPS_CULLCW", "D3DPMISCCAPS_CULLCCW",
        "D3DPMISCCAPS_COLORWRITEENABLE", "D3DPMISCCAPS_CLIPPLANESCALEDPOINTS", "D3DPMISCCAPS_CLIPTLVERTS",
        "D3DPMISCCAPS_TSSARGTEMP", "D3DPMISCCAPS_BLENDOP", "D3DPMISCCAPS_NULLREFERENCE",
        "D3DPMISCCAPS_INDEPENDENTWRITEMASKS", "D3DPMISCCAPS_PERSTAGECONSTANT", "D3DPMISCCAPS_FOGANDSPECULARALPHA",
        "D3DPMISCCAPS_SEPARATEALPHABLEND", "D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS",
        "D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING", "D3DPMISCCAPS_FOGVERTEXCLAMPED"}},
      {CapKind::kFlags, "RasterCaps", nullptr,
       {"D3DPRASTERCAPS_DITHER", "D3DPRASTERCAPS_ZTEST", "D3DPRASTERCAPS_FOGVERTEX", "D3DPRASTERCAPS_FOGTABLE",
        "D3DPRASTERCAPS_MIPMAPLODBIAS", "D3DPRASTERCAPS_ZBUFFERLESSHSR", "D3DPRASTERCAPS_FOGRANGE",
        "D3DPRASTERCAPS_ANISOTROPY", "D3DPRASTERCAPS_WBUFFER", "D3DPRASTERCAPS_WFOG", "D3DPRASTERCAPS_ZFOG",
        "D3DPRASTERCAPS_COLORPERSPECTIVE", "D3DPRASTERCAPS_SCISSORTEST", "D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS",
        "D3DPRASTERCAPS_DEPTHBIAS", "D3DPRASTERCAPS_MULTISAMPLE_TOGGLE"}},
      {CapKind::kFlags, "ZCmpCaps", nullptr, {CMP("D3DPCMPCAPS_")}},
      {CapKind::kFlags, "SrcBlendCaps", nullptr, {BLEND("D3DPBLENDCAPS_")}},
      {CapKind::kFlags, "DestBlendCaps", nullptr, {BLEND("D3DPBLENDCAPS_")}},
      {CapKind::kFlags, "AlphaCmpCaps", nullptr, {CMP("D3DPCMPCAPS_")}},
      {CapKind::kFlags, "ShadeCaps", nullptr,
       {"D3DPSHADECAPS_COLORGOURAUDRGB", "D3DPSHADECAPS_SPECULARGOURAUDRGB", "D3DPSHADECAPS_ALPHAGOURAUDBLEND",
        "D3DPSHADECAPS_FOGGOURAUD"}},
      {CapKind::kFlags, "TextureCaps", nullptr,
       {"D3DPTEXTURECAPS_PERSPECTIVE", "D3DPTEXTURECAPS_POW2", "D3DPTEXTURECAPS_ALPHA",
        "D3DPTEXTURECAPS_SQUAREONLY", "D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE", "D3DPTEXTURECAPS_ALPHAPALETTE",
        "D3DPTEXTURECAPS_NONPOW2CONDITIONAL", "D3DPTEXTURECAPS_PROJECTED", "D3DPTEXTURECAPS_CUBEMAP",
        "D3DPTEXTURECAPS_VOLUMEMAP", "D3DPTEXTURECAPS_MIPMAP", "D3DPTEXTURECAPS_MIPVOLUMEMAP",
        "D3DPTEXTURECAPS_MIPCUBEMAP", "D3DPTEXTURECAPS_CUBEMAP_POW2", "D3DPTEXTURECAPS_VOLUMEMAP_POW2",
        "D3DPTEXTURECAPS_NOPROJECTEDBUMPENV"}},
      {CapKind::kFlags, "TextureFilterCaps", nullptr, {TF("D3DPTFILTERCAPS_")}},
      {CapKind::kFlags, "CubeTextureFilterCaps", nullptr, {TF("D3DPTFILTERCAPS_")}},
      {CapKind::kFlags, "VolumeTextureFilterCaps", nullptr, {TF("D3DPTFILTERCAPS_")}},
      {CapKind::kFlags, "TextureAddressCaps", nullptr, {ADDR("D3DPTADDRESSCAPS_")}},
      {CapKind::kFlags, "VolumeTextureAddressCaps", nullptr, {ADDR("D3DPTADDRESSCAPS_")}},
      {CapKind::kFlags, "LineCaps", nullptr,
       {"D3DLINECAPS_TEXTURE", "D3DLINECAPS_ZTEST", "D3DLINECAPS_BLEND", "D3DLINECAPS_ALPHACMP",
        "D3DLINECAPS_FOG", "D3DLINECAPS_ANTIALIAS"}},
      {CapKind::kInt, "MaxTextureWidth", "GL_MAX_TEXTURE_SIZE"},
      {CapKind::kInt, "MaxTextureHeight", "GL_MAX_TEXTURE_SIZE"},
      {CapKind::kInt, "MaxVolumeExtent", "GL_MAX_3D_TEXTURE_SIZE"},
      {CapKind::kInt, "MaxTextureRepeat"},
      {CapKind::kInt, "MaxTextureAspectRatio"},
      {CapKind::kInt, "MaxAnisotropy", "GL_MAX_TEXTURE_MAX_ANISOTROPY"},
      {CapKind::kFloat, "MaxVertexW"},
      {CapKind::kFloat, "GuardBandLeft"},
      {CapKind::kFloat, "GuardBandTop"},
      {CapKind::kFloat, "GuardBandRight"},
      {CapKind::kFloat, "GuardBandBottom"},
      {CapKind::kFloat, "ExtentsAdjust"},
      {CapKind::kFlags, "StencilCaps", nullptr,
       {"D3DSTENCILCAPS_KEEP", "D3DSTENCILCAPS_ZERO", "D3DSTENCILCAPS_REPLACE", "D3DSTENCILCAPS_INCRSAT",
        "D3DSTENCILCAPS_DECRSAT", "D3DSTENCILCAPS_INVERT", "D3DSTENCILCAPS_INCR", "D3DSTENCILCAPS_DECR",
        "D3DSTENCILCAPS_TWOSIDED"}},
      {CapKind::kFlags, "FVFCaps", nullptr,
       {"D3DFVFCAPS_TEXCOORDCOUNTMASK", "D3DFVFCAPS_DONOTSTRIPELEMENTS", "D3DFVFCAPS_PSIZE"}},
      {CapKind::kFlags, "TextureOpCaps", nullptr,
       {"D3DTEXOPCAPS_DISABLE", "D3DTEXOPCAPS_SELECTARG1", "D3DTEXOPCAPS_SELECTARG2", "D3DTEXOPCAPS_MODULATE",
        "D3DTEXOPCAPS_MODULATE2X", "D3DTEXOPCAPS_MODULATE4X", "D3DTEXOPCAPS_ADD", "D3DTEXOPCAPS_ADDSIGNED",
        "D3DTEXOPCAPS_ADDSIGNED2X", "D3DTEXOPCAPS_SUBTRACT", "D3DTEXOPCAPS_ADDSMOOTH",
        "D3DTEXOPCAPS_BLENDDIFFUSEALPHA", "D3DTEXOPCAPS_BLENDTEXTUREALPHA", "D3DTEXOPCAPS_BLENDFACTORALPHA",
        "D3DTEXOPCAPS_BLENDTEXTUREALPHAPM", "D3DTEXOPCAPS_BLENDCURRENTALPHA", "D3DTEXOPCAPS_PREMODULATE",
        "D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR", "D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA",
        "D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR", "D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA",
        "D3DTEXOPCAPS_BUMPENVMAP", "D3DTEXOPCAPS_BUMPENVMAPLUMINANCE", "D3DTEXOPCAPS_DOTPRODUCT3",
        "D3DTEXOPCAPS_MULTIPLYADD", "D3DTEXOPCAPS_LERP"}},
      {CapKind::kInt, "MaxTextureBlendStages"},
      {CapKind::kInt, "MaxSimultaneousTextures", "GL_MAX_TEXTURE_IMAGE_UNITS"},
      {CapKind::kFlags, "VertexProcessingCaps", nullptr,
       {"D3DVTXPCAPS_TEXGEN", "D3DVTXPCAPS_MATERIALSOURCE7", "D3DVTXPCAPS_DIRECTIONALLIGHTS",
        "D3DVTXPCAPS_POSITIONALLIGHTS", "D3DVTXPCAPS_LOCALVIEWER", "D3DVTXPCAPS_TWEENING",
        "D3DVTXPCAPS_TEXGEN_SPHEREMAP", "D3DVTXPCAPS_NO_TEXGEN_NONLOCALVIEWER"}},
      {CapKind::kInt, "MaxActiveLights", "GL_MAX_LIGHTS"},
      {CapKind::kInt, "MaxUserClipPlanes", "GL_MAX_CLIP_DISTANCES"},
      {CapKind::kInt, "MaxVertexBlendMatrices"},
      {CapKind::kInt, "MaxVertexBlendMatrixIndex"},
      {CapKind::kFloat, "MaxPointSize", "GL_ALIASED_POINT_SIZE_RANGE"},
      {CapKind::kInt, "MaxPrimitiveCount"},
      {CapKind::kInt, "MaxVertexIndex", "GL_MAX_ELEMENT_INDEX"},
      {CapKind::kInt, "MaxStreams", "GL_MAX_VERTEX_ATTRIBS"},
      {CapKind::kInt, "MaxStreamStride", "GL_MAX_VERTEX_ATTRIB_STRIDE"},
      {CapKind::kVertexShader, "VertexShaderVersion"},
      {CapKind::kInt, "MaxVertexShaderConst", "GL_MAX_VERTEX_UNIFORM_VECTORS"},
      {CapKind::kPixelShader, "PixelShaderVersion"},
      {CapKind::kFloat, "PixelShader1xMaxValue"},
      {CapKind::kFlags, "DevCaps2", nullptr,
       {"D3DDEVCAPS2_STREAMOFFSET", "D3DDEVCAPS2_DMAPNPATCH", "D3DDEVCAPS2_ADAPTIVETESSRTPATCH",
        "D3DDEVCAPS2_ADAPTIVETESSNPATCH", "D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES",
        "D3DDEVCAPS2_PRESAMPLEDDMAPNPATCH", "D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET"}},
      {CapKind::kInt, "MasterAdapterOrdinal"},
      {CapKind::kInt, "AdapterOrdinalInGroup"},
      {CapKind::kInt, "NumberOfAdaptersInGroup"},
      {CapKind::kFlags, "DeclTypes", nullptr,
       {"D3DDTCAPS_UBYTE4", "D3DDTCAPS_UBYTE4N", "D3DDTCAPS_SHORT2N", "D3DDTCAPS_SHORT4N", "D3DDTCAPS_USHORT2N",
        "D3DDTCAPS_USHORT4N", "D3DDTCAPS_UDEC3", "D3DDTCAPS_DEC3N", "D3DDTCAPS_FLOAT16_2",
        "D3DDTCAPS_FLOAT16_4"}},
      {CapKind::kInt, "NumSimultaneousRTs", "GL_MAX_DRAW_BUFFERS"},
      {CapKind::kFlags, "StretchRectFilterCaps", nullptr,
       {"D3DPTFILTERCAPS_MINFPOINT", "D3DPTFILTERCAPS_MAGFPOINT", "D3DPTFILTERCAPS_MINFLINEAR",
        "D3DPTFILTERCAPS_MAGFLINEAR"}},
      {CapKind::kInt, "VS20Caps"},
      {CapKind::kInt, "PS20Caps"},
      {CapKind::kFlags, "VertexTextureFilterCaps", nullptr, {TF("D3DPTFILTERCAPS_")}},
      {CapKind::kInt, "MaxVShaderInstructionsExecuted"},
      {CapKind::kInt, "MaxPShaderInstructionsExecuted"},
      {CapKind::kInt, "MaxVertexShader30InstructionSlots"},
      {CapKind::kInt, "MaxPixelShader30InstructionSlots"},
  };
  // The reference stays valid for the life of the program.
  return rows;
}

#undef TF
#undef CMP
#undef BLEND
#undef ADDR

// What the renderer's GL guarantees for a flag row: the flag's value and the
// GL feature that gives it, from the version on (3.3 unless said), or what
// the context itself tells (anisotropic filtering). Flags GL neither
// guarantees nor rules out have no entry and keep kReportUnavailable.
struct GlFlag {
  // Text shown in parentheses after the flag name, such as "GL_LESS".
  const char* feature;
  // The digit printed. It is 0 where the feature text names what lifts the restriction that the
  // flag describes, as for the power-of-two and square-only texture flags.
  int value = 1;
  // Minimum desktop GL version the answer needs; DesktopGlAtLeast compares it with the context's
  // version.
  int major = 3, minor = 3;
  bool anisotropy = false;  // 1 when the context offers anisotropic filtering
};

using GlFlags = std::map<std::string, GlFlag>;  // "member|flag" -> answer

// Built once by an immediately invoked lambda into a function-local static.
// "ZCmpCaps|D3DPCMPCAPS_LESS", for example, maps to feature "GL_LESS", value 1, GL 3.3. Any member
// and flag pair missing from the table prints kReportUnavailable in FlagRow.
const GlFlags& GlFlagTable() {
  static const GlFlags table = [] {
    GlFlags t;
    // Uses operator[], so adding the same key twice keeps the later answer. A braced {gl} argument
    // sets only the feature and leaves the other fields at their defaults.
    auto add = [&](const char* member, const char* flag, GlFlag f) { t[std::string(member) + "|" + flag] = f; };
    static const std::pair<const char*, const char*> kCompare[] = {
        {"NEVER", "GL_NEVER"},     {"LESS", "GL_LESS"},         {"EQUAL", "GL_EQUAL"},
        {"LESSEQUAL", "GL_LEQUAL"}, {"GREATER", "GL_GREATER"},   {"NOTEQUAL", "GL_NOTEQUAL"},
        {"GREATEREQUAL", "GL_GEQUAL"}, {"ALWAYS", "GL_ALWAYS"}};
    for (const auto& [d3d, gl] : kCompare) {
      // The temporary std::string behind c_str() lives until the end of this full expression, and
      // add copies it into the key before then.
      add("ZCmpCaps", (std::string("D3DPCMPCAPS_") + d3d).c_str(), {gl});
      // No alpha test in the core profile: the fragment shader compares and
      // discards, with any of the eight functions.
      add("AlphaCmpCaps", (std::string("D3DPCMPCAPS_") + d3d).c_str(), {"GLSL discard"});
    }
    static const std::pair<const char*, const char*> kBlend[] = {
        {"ZERO", "GL_ZERO"},
        {"ONE", "GL_ONE"},
        {"SRCCOLOR", "GL_SRC_COLOR"},
        {"INVSRCCOLOR", "GL_ONE_MINUS_SRC_COLOR"},
        {"SRCALPHA", "GL_SRC_ALPHA"},
        {"INVSRCALPHA", "GL_ONE_MINUS_SRC_ALPHA"},
        {"DESTALPHA", "GL_DST_ALPHA"},
        {"INVDESTALPHA", "GL_ONE_MINUS_DST_ALPHA"},
        {"DESTCOLOR", "GL_DST_COLOR"},
        {"INVDESTCOLOR", "GL_ONE_MINUS_DST_COLOR"},
        {"BLENDFACTOR", "GL_CONSTANT_COLOR"}};
    // Each blend factor is added for both the source and destination members. SRCALPHASAT,
    // BOTHSRCALPHA and BOTHINVSRCALPHA aren't in kBlend, so they stay unavailable, except
    // SRCALPHASAT for the source member added next.
    for (const auto& [d3d, gl] : kBlend)
      for (const char* member : {"SrcBlendCaps", "DestBlendCaps"})
        add(member, (std::string("D3DPBLENDCAPS_") + d3d).c_str(), {gl});
    // Saturated source alpha is a source factor only in GL 3.3.
    add("SrcBlendCaps", "D3DPBLENDCAPS_SRCALPHASAT", {"GL_SRC_ALPHA_SATURATE"});
    // The saturating stencil ops map to GL_INCR and GL_DECR, which clamp, and the plain ones to
    // the _WRAP variants. TWOSIDED maps to per-face stencil ops.
    static const std::pair<const char*, const char*> kStencil[] = {
        {"KEEP", "GL_KEEP"},     {"ZERO", "GL_ZERO"},       {"REPLACE", "GL_REPLACE"},
        {"INCRSAT", "GL_INCR"},  {"DECRSAT", "GL_DECR"},    {"INVERT", "GL_INVERT"},
        {"INCR", "GL_INCR_WRAP"}, {"DECR", "GL_DECR_WRAP"}, {"TWOSIDED", "glStencilOpSeparate"}};
    // Every stencil flag in the StencilCaps row has an entry here.
    for (const auto& [d3d, gl] : kStencil) add("StencilCaps", (std::string("D3DSTENCILCAPS_") + d3d).c_str(), {gl});
    // Both address members get the same six answers.
    for (const char* member : {"TextureAddressCaps", "VolumeTextureAddressCaps"}) {
      add(member, "D3DPTADDRESSCAPS_WRAP", {"GL_REPEAT"});
      add(member, "D3DPTADDRESSCAPS_MIRROR", {"GL_MIRRORED_REPEAT"});
      add(member, "D3DPTADDRESSCAPS_CLAMP", {"GL_CLAMP_TO_EDGE"});
      add(member, "D3DPTADDRESSCAPS_BORDER", {"GL_CLAMP_TO_BORDER"});
      add(member, "D3DPTADDRESSCAPS_INDEPENDENTUV", {"GL_TEXTURE_WRAP_S/T"});
      // The fields {feature, 1, 4, 4} raise the requirement to GL 4.4, so on a 4.3 context this
      // flag reads unavailable.
      add(member, "D3DPTADDRESSCAPS_MIRRORONCE", {"GL_MIRROR_CLAMP_TO_EDGE", 1, 4, 4});
    }
    // The four filter members get the same answers. The pyramidal and Gaussian flags have no entry
    // and stay unavailable.
    for (const char* member :
         {"TextureFilterCaps", "CubeTextureFilterCaps", "VolumeTextureFilterCaps", "VertexTextureFilterCaps"}) {
      add(member, "D3DPTFILTERCAPS_MAGFPOINT", {"GL_NEAREST"});
      add(member, "D3DPTFILTERCAPS_MAGFLINEAR", {"GL_LINEAR"});
      add(member, "D3DPTFILTERCAPS_MINFPOINT", {"GL_NEAREST"});
      add(member, "D3DPTFILTERCAPS_MINFLINEAR", {"GL_LINEAR"});
      add(member, "D3DPTFILTERCAPS_MIPFPOINT", {"GL_LINEAR_MIPMAP_NEAREST"});
      add(member, "D3DPTFILTERCAPS_MIPFLINEAR", {"GL_LINEAR_MIPMAP_LINEAR"});
      // The trailing true makes FlagRow also require max_anisotropy above 1, so a 3.3 context
      // without anisotropic filtering prints unavailable here.
      add(member, "D3DPTFILTERCAPS_MAGFANISOTROPIC", {"GL_TEXTURE_MAX_ANISOTROPY", 1, 3, 3, true});
      add(member, "D3DPTFILTERCAPS_MINFANISOTROPIC", {"GL_TEXTURE_MAX_ANISOTROPY", 1, 3, 3, true});
    }
    // The stretch-rect filters map to the blit filters, and point and linear each count for both
    // minification and magnification.
    add("StretchRectFilterCaps", "D3DPTFILTERCAPS_MINFPOINT", {"glBlitFramebuffer GL_NEAREST"});
    add("StretchRectFilterCaps", "D3DPTFILTERCAPS_MAGFPOINT", {"glBlitFramebuffer GL_NEAREST"});
    add("StretchRectFilterCaps", "D3DPTFILTERCAPS_MINFLINEAR", {"glBlitFramebuffer GL_LINEAR"});
    add("StretchRectFilterCaps", "D3DPTFILTERCAPS_MAGFLINEAR", {"glBlitFramebuffer GL_LINEAR"});
    // Textures of any size and shape, cube maps and volumes, all mipmapped.
    add("TextureCaps", "D3DPTEXTURECAPS_PERSPECTIVE", {"GLSL smooth"});
    // Value 0: these flags describe a restriction, and the feature text names what removes it in
    // GL 3.3.
    add("TextureCaps", "D3DPTEXTURECAPS_POW2", {"non-power-of-two textures", 0});
    add("TextureCaps", "D3DPTEXTURECAPS_ALPHA", {"GL_RGBA"});
    add("TextureCaps", "D3DPTEXTURECAPS_SQUAREONLY", {"non-square textures", 0});
    add("TextureCaps", "D3DPTEXTURECAPS_NONPOW2CONDITIONAL", {"non-power-of-two textures", 0});
    add("TextureCaps", "D3DPTEXTURECAPS_PROJECTED", {"GLSL textureProj"});
    add("TextureCaps", "D3DPTEXTURECAPS_CUBEMAP", {"GL_TEXTURE_CUBE_MAP"});
    add("TextureCaps", "D3DPTEXTURECAPS_VOLUMEMAP", {"GL_TEXTURE_3D"});
    add("TextureCaps", "D3DPTEXTURECAPS_MIPMAP", {"glGenerateMipmap"});
    add("TextureCaps", "D3DPTEXTURECAPS_MIPVOLUMEMAP", {"GL_TEXTURE_3D"});
    add("TextureCaps", "D3DPTEXTURECAPS_MIPCUBEMAP", {"GL_TEXTURE_CUBE_MAP"});
    // The _POW2 forms for cube and volume maps are likewise reported as 0.
    add("TextureCaps", "D3DPTEXTURECAPS_CUBEMAP_POW2", {"GL_TEXTURE_CUBE_MAP", 0});
    add("TextureCaps", "D3DPTEXTURECAPS_VOLUMEMAP_POW2", {"GL_TEXTURE_3D", 0});
    // Only the members listed here get answers; the other PrimitiveMiscCaps flags stay
    // unavailable.
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_MASKZ", {"glDepthMask"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_CULLNONE", {"glCullFace"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_CULLCW", {"glCullFace"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_CULLCCW", {"glCullFace"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_COLORWRITEENABLE", {"glColorMask"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_BLENDOP", {"glBlendEquation"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_INDEPENDENTWRITEMASKS", {"glColorMaski"});
    add("PrimitiveMiscCaps", "D3DPMISCCAPS_SEPARATEALPHABLEND", {"glBlendFuncSeparate"});
    add("RasterCaps", "D3DPRASTERCAPS_DITHER", {"GL_DITHER"});
    add("RasterCaps", "D3DPRASTERCAPS_ZTEST", {"GL_DEPTH_TEST"});
    add("RasterCaps", "D3DPRASTERCAPS_MIPMAPLODBIAS", {"GL_TEXTURE_LOD_BIAS"});
    add("RasterCaps", "D3DPRASTERCAPS_ANISOTROPY", {"GL_TEXTURE_MAX_ANISOTROPY", 1, 3, 3, true});
    add("RasterCaps", "D3DPRASTERCAPS_SCISSORTEST", {"GL_SCISSOR_TEST"});
    add("RasterCaps", "D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS", {"glPolygonOffset"});
    add("RasterCaps", "D3DPRASTERCAPS_DEPTHBIAS", {"glPolygonOffset"});
    add("RasterCaps", "D3DPRASTERCAPS_MULTISAMPLE_TOGGLE", {"GL_MULTISAMPLE"});
    add("ShadeCaps", "D3DPSHADECAPS_COLORGOURAUDRGB", {"GLSL smooth"});
    add("ShadeCaps", "D3DPSHADECAPS_SPECULARGOURAUDRGB", {"GLSL smooth"});
    add("ShadeCaps", "D3DPSHADECAPS_ALPHAGOURAUDBLEND", {"GLSL smooth"});
    add("LineCaps", "D3DLINECAPS_TEXTURE", {"GL_LINES"});
    add("LineCaps", "D3DLINECAPS_ZTEST", {"GL_LINES"});
    add("LineCaps", "D3DLINECAPS_BLEND", {"GL_LINES"});
    add("Caps2", "D3DCAPS2_CANAUTOGENMIPMAP", {"glGenerateMipmap"});
    add("DevCaps2", "D3DDEVCAPS2_STREAMOFFSET", {"glVertexAttribPointer"});
    add("DevCaps2", "D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES", {"glBlitFramebuffer"});
    // Each vertex declaration type maps to the GL component type that can carry it; the packed
    // 10-10-10-2 forms map to the two REV types.
    static const std::pair<const char*, const char*> kDecl[] = {
        {"UBYTE4", "GL_UNSIGNED_BYTE"},
        {"UBYTE4N", "GL_UNSIGNED_BYTE"},
        {"SHORT2N", "GL_SHORT"},
        {"SHORT4N", "GL_SHORT"},
        {"USHORT2N", "GL_UNSIGNED_SHORT"},
        {"USHORT4N", "GL_UNSIGNED_SHORT"},
        {"UDEC3", "GL_UNSIGNED_INT_2_10_10_10_REV"},
        {"DEC3N", "GL_INT_2_10_10_10_REV"},
        {"FLOAT16_2", "GL_HALF_FLOAT"},
        {"FLOAT16_4", "GL_HALF_FLOAT"}};
    for (const auto& [d3d, gl] : kDecl) add("DeclTypes", (std::string("D3DDTCAPS_") + d3d).c_str(), {gl});
    // The finished map is returned by value into the static.
    return t;
  }();
  return table;
}

// True for a desktop GL context of at least major.minor (an OpenGL ES
// context guarantees less).
bool DesktopGlAtLeast(const plat::RendererInfo& r, int major, int minor) {
  // The rfind at position 0 is a prefix test. An ES version string fails every table requirement,
  // so every table flag prints unavailable on ES.
  if (r.version.rfind("OpenGL ES", 0) == 0) return false;
  // Example: context 4.1 against a 3.3 requirement passes because 4 > 3. Context 3.2 fails because
  // 3 == 3 and 2 < 3.
  return r.gl_major > major || (r.gl_major == major && r.gl_minor >= minor);
}

// The flag row: the GL feature and the digit where GL answers for it.
std::string FlagRow(const plat::RendererInfo& r, const char* member, const char* flag) {
  // A match that meets the version, and the anisotropy need where set, gives for example
  // "\tD3DPCMPCAPS_LESS (GL_LESS) : 1". Otherwise the result is "\t", the flag, " : " and
  // kReportUnavailable.
  const GlFlags& table = GlFlagTable();
  auto it = table.find(std::string(member) + "|" + flag);
  if (it != table.end()) {
    const GlFlag& f = it->second;
    if (DesktopGlAtLeast(r, f.major, f.minor) && (!f.anisotropy || r.max_anisotropy > 1))
      return std::string("\t") + flag + " (" + f.feature + ") : " + std::to_string(f.value);
  }
  return std::string("\t") + flag + " : " + kReportUnavailable;
}

// The GL limit shown in a value row's place; false where the context told
// nothing (0).
bool GlLimit(const plat::RendererInfo& r, const std::string& gl, double* value) {
  // A GL name not listed here leaves v at 0 and so returns false, which shows the row as
  // unavailable.
  double v = 0;
  if (gl == "GL_MAX_TEXTURE_SIZE") v = r.max_texture_size;
  else if (gl == "GL_MAX_3D_TEXTURE_SIZE") v = r.max_3d_texture_size;
  else if (gl == "GL_MAX_TEXTURE_MAX_ANISOTROPY") v = r.max_anisotropy;
  else if (gl == "GL_MAX_TEXTURE_IMAGE_UNITS") v = r.max_texture_units;
  else if (gl == "GL_MAX_LIGHTS") v = r.max_lights;
  else if (gl == "GL_MAX_CLIP_DISTANCES") v = r.max_clip_distances;
  else if (gl == "GL_ALIASED_POINT_SIZE_RANGE") v = r.max_point_size;
  else if (gl == "GL_MAX_ELEMENT_INDEX") v = static_cast<double>(r.max_element_index);
  else if (gl == "GL_MAX_VERTEX_ATTRIBS") v = r.max_vertex_attribs;
  else if (gl == "GL_MAX_VERTEX_ATTRIB_STRIDE") v = r.max_vertex_attrib_stride;
  else if (gl == "GL_MAX_VERTEX_UNIFORM_VECTORS") v = r.max_vertex_uniform_vectors;
  else if (gl == "GL_MAX_DRAW_BUFFERS") v = r.max_draw_buffers;
  *value = v;
  // Zero or negative limits count as unknown.
  return v > 0;
}

// Emits every CapRows row in order. The shader model is derived once from the GL version and
// reused for both shader rows. It returns false at the first refused row.
bool EmitCaps(const plat::RendererInfo& r, const ReportEmit& emit) {
  int major, minor;
  gl_shader_model(r.gl_major, r.gl_minor, &major, &minor);
  for (const CapRow& row : CapRows()) {
    std::string line;
    switch (row.kind) {
      case CapKind::kFlags:
        // A flag member's header always shows kReportUnavailable, because no single flag word
        // exists; only its flag rows carry answers.
        if (!emit(std::string(row.name) + " = " + kReportUnavailable)) return false;
        for (const char* flag : row.flags)
          if (!emit(FlagRow(r, row.name, flag))) return false;
        // Skips the shared emit after the switch, since the flag rows have already been emitted.
        continue;
      case CapKind::kVertexShader:
        // The vertex and pixel rows get their text from shader_version_bits, filled into `line`.
        shader_version_bits(ShaderKind::kVertex, major, minor, &line);
        break;
      case CapKind::kPixelShader:
        shader_version_bits(ShaderKind::kPixel, major, minor, &line);
        break;
      case CapKind::kInt:
      case CapKind::kFloat: {
        double v = 0;
        // A row with no GL name, or one whose limit came back as 0, falls to the unavailable form.
        if (row.gl && GlLimit(r, row.gl, &v)) {
          std::string name = std::string(row.name) + " (" + row.gl + ")";
          // Float rows use %f, so a point size of 64 shows "64.000000". Int rows use %.0f, which
          // rounds, so 16384 shows "16384".
          line = row.kind == CapKind::kFloat ? Format("%s = %f", name.c_str(), v)
                                             : Format("%s = %.0f", name.c_str(), v);
        } else {
          line = std::string(row.name) + " = " + kReportUnavailable;
        }
        break;
      }
    }
    if (!emit(line)) return false;
  }
  return true;
}

// Replaces an empty string with kReportUnavailable.
std::string Or(const std::string& v) { return v.empty() ? std::string(kReportUnavailable) : v; }

// Indexes 0 to 2 read one part of the driver version. A negative part, or any higher index, shows
// kReportUnavailable.
std::string DriverPart(const plat::RendererInfo& r, int i) {
  return i < 3 && r.driver_version[i] >= 0 ? std::to_string(r.driver_version[i]) : std::string(kReportUnavailable);
}

// Case-sensitive substring match against the GL renderer name; this is the fallback when the
// acceleration query gave neither 1 nor 0.
bool Software(const plat::RendererInfo& r) {
  for (const char* s : {"llvmpipe", "softpipe", "swrast", "SWR"})
    if (r.renderer.find(s) != std::string::npos) return true;
  return false;
}

}  // namespace

// Member names in report order, one per CapRows row, including value rows.
std::vector<std::string> report_cap_member_names() {
  std::vector<std::string> out;
  for (const CapRow& row : CapRows()) out.push_back(row.name);
  return out;
}

// Returns 0 both for a name not in CapRows and for a value row, since only flag rows have entries.
size_t report_cap_flag_count(const std::string& member) {
  for (const CapRow& row : CapRows())
    if (member == row.name) return row.flags.size();
  return 0;
}

// Emits one adapter block per display. It returns the not-supported row only when there is neither
// a display nor a renderer context on index 0. With displays but no context, each block shows its
// failure row instead.
bool report_d3d_adapters(const ReportEmit& emit) {
  std::vector<plat::DisplayInfo> displays = plat::MachineDisplays();
  // Nothing to draw with at all: neither a display nor a GL renderer.
  if (displays.empty() && !plat::MachineRenderer(0).has_context) return emit("DirectX9非対応");
  for (size_t i = 0; i < displays.size(); ++i) {
    const plat::DisplayInfo& d = displays[i];
    plat::RendererInfo r = plat::MachineRenderer(static_cast<int>(i));
    if (!emit(Format("---------- グラフィックアダプタ %02d ----------", static_cast<int>(i)))) return false;
    // The identity of what draws on this display: the GL renderer, the
    // EGL driver, the display's own name, the driver's version.
    std::string description = r.renderer.empty() ? d.name : (r.vendor.empty() ? "" : r.vendor + " ") + r.renderer;
    if (!emit("Descprition\t: " + description) || !emit("Driver\t\t: " + Or(r.driver_name)) ||
        !emit("DeviceName\t: " + Or(d.name)) ||
        !emit("Product\t\t: " + DriverPart(r, 0)) ||
        !emit("Version\t\t: " + DriverPart(r, 1)) || !emit("SubVersion\t: " + DriverPart(r, 2)) ||
        !emit(std::string("Build\t\t: ") + kReportUnavailable) || !emit(""))
      return false;
    // Without a context the block stops after the identity rows and the loop moves to the next
    // display.
    if (!r.has_context) {
      if (!emit("Deviceの作成に失敗")) return false;
      continue;
    }
    // A texture size of zero or below is taken as a failed capability query, so the memory, mode
    // and caps rows are skipped.
    if (r.max_texture_size <= 0) {
      if (!emit("DeviceCapsの取得に失敗")) return false;
      continue;
    }
    // Free texture memory comes first, then total video memory, then unavailable. A negative value
    // means unknown, so 0 is still printed.
    std::string memory = r.free_texture_memory_mb >= 0
                             ? Format("使用可能なテクスチャメモリ : %" PRId64 " M", r.free_texture_memory_mb)
                         : r.video_memory_mb >= 0
                             ? Format("ビデオメモリ (GLX_RENDERER_VIDEO_MEMORY_MESA) : %" PRId64 " M", r.video_memory_mb)
                             : std::string("使用可能なテクスチャメモリ : ") + kReportUnavailable;
    if (!emit(memory) || !emit("")) return false;
    if (!emit("[ Display Mode ]") || !emit(Format("Width = %d", d.width)) || !emit(Format("Height = %d", d.height)) ||
        !emit(Format("RefreshRate = %d", d.refresh)) ||
        !emit(d.format.empty() ? std::string("Format = ") + kReportUnavailable : "Format (SDL_PIXELFORMAT) = " + d.format) ||
        !emit(""))
      return false;
    // The acceleration query wins when it says 1 or 0. Otherwise the renderer name can only prove
    // software; a name that looks like hardware still prints unavailable.
    std::string type = r.accelerated == 1 ? "DeviceType (GLX_RENDERER_ACCELERATED_MESA) = hardware"
                       : r.accelerated == 0 ? "DeviceType (GLX_RENDERER_ACCELERATED_MESA) = software"
                       : Software(r)        ? "DeviceType (GL_RENDERER) = software"
                                            : std::string("DeviceType = ") + kReportUnavailable;
    // The adapter ordinal printed is the display's index in this loop.
    if (!emit("[ Caps ]") || !emit(type) || !emit(Format("AdapterOrdinal = %d", static_cast<int>(i)))) return false;
    if (!EmitCaps(r, emit) || !emit("")) return false;
  }
  return true;
}

// Emits one block per sound device: a failure row for an output that didn't open, a second failure
// row when the format is unusable, and otherwise the flag and count rows. kFlags has 11 entries
// and kCounts 20.
bool report_sound_devices(const ReportEmit& emit) {
  if (!emit("---------- サウンドアダプタ ----------")) return false;
  std::vector<plat::SoundDeviceInfo> devices = plat::MachineSoundDevices();
  static const char* const kFlags[] = {
      "\tDSCAPS_CERTIFIED\t\t\t: ",     "\tDSCAPS_CONTINUOUSRATE\t\t: ",  "\tDSCAPS_EMULDRIVER\t\t\t: ",
      "\tDSCAPS_PRIMARY16BIT\t\t\t: ",  "\tDSCAPS_PRIMARY8BIT\t\t\t: ",   "\tDSCAPS_PRIMARYMONO\t\t\t: ",
      "\tDSCAPS_PRIMARYSTEREO\t\t: ",   "\tDSCAPS_SECONDARY16BIT\t\t: ",  "\tDSCAPS_SECONDARY8BIT\t\t: ",
      "\tDSCAPS_SECONDARYMONO\t\t: ",   "\tDSCAPS_SECONDARYSTEREO\t\t: "};
  static const char* const kCounts[] = {
      "dwMinSecondarySampleRate\t\t= ",      "dwMaxSecondarySampleRate\t\t= ",  "dwPrimaryBuffers\t\t\t\t= ",
      "dwMaxHwMixingAllBuffers\t\t\t= ",     "dwMaxHwMixingStaticBuffers\t\t= ", "dwMaxHwMixingStreamingBuffers\t= ",
      "dwFreeHwMixingAllBuffers\t\t= ",      "dwFreeHwMixingStaticBuffers\t\t= ", "dwFreeHwMixingStreamingBuffers\t= ",
      "dwMaxHw3DAllBuffers\t\t\t\t= ",       "dwMaxHw3DStaticBuffers\t\t\t= ",   "dwMaxHw3DStreamingBuffers\t\t= ",
      "dwFreeHw3DAllBuffers\t\t\t= ",        "dwFreeHw3DStaticBuffers\t\t\t= ",  "dwFreeHw3DStreamingBuffers\t\t= ",
      "dwTotalHwMemBytes\t\t\t\t= ",         "dwFreeHwMemBytes\t\t\t\t= ",       "dwMaxContigFreeHwMemBytes\t\t= ",
      "dwUnlockTransferRateHwBuffers\t= ",   "dwPlayCpuOverheadSwBuffers\t\t= "};
  for (const plat::SoundDeviceInfo& s : devices) {
    // Unopened devices get only the failure row, not even their name.
    if (!s.opened) {
      if (!emit("DirectSoundObjectの作成に失敗")) return false;
      continue;
    }
    if (!emit("Description\t\t\t\t\t\t= " + s.name) || !emit("Module\t\t\t\t\t\t\t= " + s.driver)) return false;
    // An output without a positive rate and channel count shows its name and module but no caps.
    if (s.frequency <= 0 || s.channels <= 0) {
      if (!emit("DirectSoundCapsの取得に失敗")) return false;
      continue;
    }
    if (!emit("[ Caps ]") || !emit(std::string("dwFlags\t\t\t\t\t\t\t= ") + kReportUnavailable)) return false;
    // The primary rows: what the output itself takes, its sample size and
    // channel count. The secondary rows: what the game's mixer takes from
    // the sounds it plays, which it converts to the output as it mixes:
    // 8- and 16-bit, mono and stereo, at any rate in its range.
    const int bits = s.format & 0xFF;
    // Values go by index, so reordering kFlags breaks the mapping. Index 0 and 2 are unavailable,
    // 1 is always 1, 3 to 6 come from the output, and 7 to 10 are always 1. For example, format
    // 0x8010 gives bits 16, so 16BIT is 1 and 8BIT is 0; two channels give MONO 0 and STEREO 1.
    for (size_t f = 0; f < std::size(kFlags); ++f) {
      std::string value = kReportUnavailable;
      if (f == 1) value = "1";
      else if (f == 3) value = bits == 16 ? "1" : "0";
      else if (f == 4) value = bits == 8 ? "1" : "0";
      else if (f == 5) value = s.channels == 1 ? "1" : "0";
      else if (f == 6) value = s.channels >= 2 ? "1" : "0";
      else if (f >= 7) value = "1";
      if (!emit(kFlags[f] + value)) return false;
    }
    // Only the first two count rows get values, the mixer's fixed rate range; the rest stay
    // unavailable.
    for (size_t c = 0; c < std::size(kCounts); ++c) {
      std::string value = kReportUnavailable;
      if (c == 0) value = std::to_string(plat::kMinBufferRate);
      else if (c == 1) value = std::to_string(plat::kMaxBufferRate);
      if (!emit(kCounts[c] + value)) return false;
    }
    if (!emit("")) return false;
  }
  return true;
}

// Runs the sections in fixed order, skipping the adapter section when gpu_section is off. The
// short-circuits stop at the first section that returns false.
bool report_build(const ReportContext& ctx, const ReportEmit& emit) {
  if (!report_environment(ctx, emit)) return false;
  if (ctx.gpu_section && !report_d3d_adapters(emit)) return false;
  if (!report_sound_devices(emit)) return false;
  return report_platform_extras(ctx, emit);
}

// Every row, the last included, ends in CRLF. An empty row becomes "\r\n" alone, and no rows give
// an empty string.
std::string report_text(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row + "\r\n";
  return out;
}

bool report_save_text(const std::string& native_path, const std::vector<std::string>& rows) {
  // The name is the desktop's own (UTF-8), so it is written as given: the
  // bytes go to a temporary file of its own beside it, reach the disk, and
  // replace the old file only when all of them were written.
  const std::string text = report_text(rows);
  // The result is the atomic write's own success or failure.
  return plat::WriteFileAtomicNative(native_path, text.data(), text.size());
}

namespace {

// The report thread: builds the report, handing each row to the window by
// `post`; stops at the next row once `stop` is set, and whatever it posted
// is dropped from then on.
void report_thread(const ReportContext& ctx, const ReportRunner::Post& post,
                   const std::function<void(const std::string&)>& on_row, const std::function<void()>& on_done,
                   const std::shared_ptr<std::atomic<bool>>& stop) {
  // The emit callback captures everything by reference, which holds because report_build returns
  // before this frame ends.
  report_build(ctx, [&](const std::string& row) {
    // Checked before each post, so after Stop the build ends at its next row and nothing more is
    // queued.
    if (stop->load()) return false;
    // The closure copies the stop pointer, the callback and the row, since it runs later on the
    // window's side after this frame may be gone. The second check drops rows that were queued
    // before Stop but run after it.
    post([stop, on_row, row] {
      if (!stop->load()) on_row(row);
    });
    return true;
  });
  // Posted whether the build finished or was cut short; the check inside means on_done runs only
  // if stop is still unset when the closure runs.
  post([stop, on_done] {
    if (!stop->load()) on_done();
  });
}

}  // namespace

// Arms the one-shot switch so that the next Start fails.
void ReportRunner::FailNextStart() { g_fail_next_start.store(true); }

// Stop runs first, joining any earlier worker, so at most one report thread runs per runner. Each
// run gets a fresh stop flag, so the old run's queued closures keep seeing their own flag set and
// stay dropped.
bool ReportRunner::Start(ReportContext ctx, Post post, std::function<void(const std::string&)> on_row,
                         std::function<void()> on_done) {
  Stop();
  // Consumed even on this failing path, so only one Start fails per FailNextStart.
  if (g_fail_next_start.exchange(false)) return false;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The context is moved into the thread; post and both callbacks are copied.
    thread_ = std::thread(
        [ctx = std::move(ctx), post, on_row, on_done, stop] { report_thread(ctx, post, on_row, on_done, stop); });
  } catch (const std::system_error&) {
    return false;
  }
  // Assigned only after the thread exists, so Stop never sees a flag without a running thread
  // behind it.
  stop_ = stop;
  return true;
}

// Sets the flag, then blocks until the worker returns, which happens at its next emit. Calling it
// again, or with no run, does nothing harmful. Queued closures hold their own shared_ptr copy, so
// resetting here doesn't free the flag they still read.
void ReportRunner::Stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  stop_.reset();
}
