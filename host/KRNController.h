// The host's controller, handed to a device's Init. Opaque to the plug-in.
#pragma once

class KRNController;
