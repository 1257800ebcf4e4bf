#!/bin/sh
# Tabulo as a Slurm job array: task k of 4 converts the workbooks at positions k, k+4, k+8...
# of the list. The array's size and the shard count below are the same number; change them
# together (a resubmitted part of the array must keep the count). The folders are on a file
# system every node mounts, and tabulo is installed on every node.
#
#   sbatch deploy/slurm/tabulo-array.sbatch
#   TABULO_IN=/shared/workbooks TABULO_OUT=/shared/pictures sbatch deploy/slurm/tabulo-array.sbatch
#
#SBATCH --job-name=tabulo
#SBATCH --array=0-3
#SBATCH --cpus-per-task=2
#SBATCH --mem=4G
#SBATCH --output=tabulo-%A_%a.log
set -eu
in=${TABULO_IN:-/shared/workbooks}
out=${TABULO_OUT:-/shared/pictures}
# One office per CPU the task was given; the report goes beside the task's log.
exec tabulo --to png --jobs "${SLURM_CPUS_PER_TASK:-1}" --shard "$SLURM_ARRAY_TASK_ID/4" \
    --output "$out" --report "tabulo-${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID.json" "$in"
