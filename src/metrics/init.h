#pragma once
// Start-up of the container metrics: the one Docker client adapter and the five collectors.

namespace hullwatch::metrics {

// Creates the Docker client adapter from the environment (on failure: logs the error once on the
// plain error log and uses an adapter whose every request fails with it), then the five container
// collectors, registered in their fixed order in the process-wide collector registry. Call once,
// after exporter::InitRegistry. The objects live until the process ends.
void Init();

}  // namespace hullwatch::metrics
