// The per-form row benchmarks of bench_kernels.
#pragma once

// Registers Row/<family>.<row>/<level> for every distinct form of each row
// that has faster forms, beside its scalar form.
void RegisterRowBenchmarks();
