// Keeps the platform library non-empty until its first stand-in lands.
namespace vlm_platform { int placeholder() { return 0; } }
