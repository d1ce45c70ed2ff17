#include "pipeline/Pipeline.h"

#include "pitch/MelFrontend.h"

namespace talmera {

// Kept apart so that the pipeline's header needs only a declaration of the
// mel front end.
void Pipeline::makeMelFrontend() { mel = std::make_shared<const rmvpe::MelFrontend>(); }

}  // namespace talmera
