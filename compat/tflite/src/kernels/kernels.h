// The kernels this layer implements, one registration each.
#ifndef KESTOV_COMPAT_TFLITE_KERNELS_H
#define KESTOV_COMPAT_TFLITE_KERNELS_H

#include "../graph.h"

namespace tflite {
namespace impl {

extern const TfLiteRegistration kAddRegistration;
extern const TfLiteRegistration kAveragePool2dRegistration;
extern const TfLiteRegistration kConcatenationRegistration;
extern const TfLiteRegistration kConv2dRegistration;
extern const TfLiteRegistration kDepthwiseConv2dRegistration;
extern const TfLiteRegistration kDequantizeRegistration;
extern const TfLiteRegistration kHardSwishRegistration;
extern const TfLiteRegistration kLogisticRegistration;
extern const TfLiteRegistration kMaxPool2dRegistration;
extern const TfLiteRegistration kMeanRegistration;
extern const TfLiteRegistration kMulRegistration;
extern const TfLiteRegistration kPadRegistration;
extern const TfLiteRegistration kReluRegistration;
extern const TfLiteRegistration kReshapeRegistration;
extern const TfLiteRegistration kResizeBilinearRegistration;
extern const TfLiteRegistration kTransposeConvBiasRegistration;

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_KERNELS_H
