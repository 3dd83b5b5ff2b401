# SPDX-License-Identifier: MIT
"""charshift-cluster: a tree of files converted by charshift on a Dask cluster."""
