// The one place where the encoder chooses its kernels (see encoder_kernels.h).
#include "encoder/encoder_kernels.h"

#include "common/cpu.h"

namespace {

EncoderKernels plain_kernels() {
    EncoderKernels k{};
    channel_stats_kernels_plain(&k);
    residual_kernels_plain(&k);
    rice_writer_kernels_plain(&k);
    lpc_analysis_kernels_plain(&k);
    return k;
}

EncoderKernels detected_kernels() {
    EncoderKernels k = plain_kernels();
    const CpuFeatures cpu = cpu_features();
    if (cpu.avx2) {
        channel_stats_kernels_avx2(&k);
        residual_kernels_avx2(&k);
        rice_writer_kernels_avx2(&k);
        lpc_analysis_kernels_avx2(&k);
    }
    if (cpu.haswell) rice_writer_kernels_haswell(&k);
    return k;
}

}  // namespace

// Filled before main; the fill functions read only constant data and cpu_features().
const EncoderKernels ENCODER_KERNELS_PLAIN = plain_kernels();
const EncoderKernels ENCODER_KERNELS_DETECTED = detected_kernels();
