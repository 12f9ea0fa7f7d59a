// Pose math of the VR layer. The fixed-point results are rounded to nearest; every refusal leaves
// the outputs untouched, so a caller keeps its last good view.
#include "passes/vr_pose_math.h"

#include <cmath>
#include <initializer_list>

// fill_pose stores this size in the enabled field, so a change of layout has to stop the build
// here rather than silently alter that value.
static_assert(sizeof(GteRenderPose) == 176);

namespace {

constexpr double kMaxUnitsPerMeter = 65536.0;
constexpr double kMaxTranslation = 65536.0;
// The largest value that still fits an s32 with 16 fraction bits: 32,767 x 65,536 = 2,147,418,112.
constexpr double kMaxProjectionTerm = 32767.0;
// Just under a quarter turn (about 1.5708), where the tangent runs off to infinity.
constexpr double kMaxFovAngle = 1.56;
constexpr double kMinFovTangentSpan = 0.05;
constexpr int kMaxViewWidth = 1024;
constexpr int kMaxViewHeight = 512;
// The axis change S = diag(1, -1, -1) from the VR runtime's axes to the guest's.
constexpr double kAxis[3] = {1.0, -1.0, -1.0};

using Matrix = double[3][3];

bool finite_vector(const double *v, int n)
{
    // Refusing null here spares the public functions separate checks of their input vectors.
    if (!v) return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Row-major rotation of a quaternion of squared norm 0.5 .. 1.5, normalised first.
bool quaternion_rotation(const double q[4], Matrix r)
{
    if (!finite_vector(q, 4)) return false;
    const double norm2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Tolerates rounding drift but refuses a zero quaternion before the division below. (0, 0, 0,
    // 1.1) has a squared norm of 1.21, passes, and scales to the identity.
    if (norm2 < 0.5 || norm2 > 1.5) return false;
    const double scale = 1.0 / std::sqrt(norm2);
    const double x = q[0] * scale, y = q[1] * scale, z = q[2] * scale, w = q[3] * scale;
    r[0][0] = 1 - 2 * (y * y + z * z);
    r[0][1] = 2 * (x * y - w * z);
    r[0][2] = 2 * (x * z + w * y);
    r[1][0] = 2 * (x * y + w * z);
    r[1][1] = 1 - 2 * (x * x + z * z);
    r[1][2] = 2 * (y * z - w * x);
    r[2][0] = 2 * (x * z - w * y);
    r[2][1] = 2 * (y * z + w * x);
    r[2][2] = 1 - 2 * (x * x + y * y);
    return true;
}

bool units_valid(double units) { return std::isfinite(units) && units >= 1.0 && units <= kMaxUnitsPerMeter; }

// S * Bt * A * S: pose a's rotation in pose b's frame, in guest axes.
void relative_rotation(const Matrix b, const Matrix a, Matrix out)
{
    // Reading b[k][i] uses b transposed, which for a rotation is its inverse.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += b[k][i] * a[k][j];
            // The axis change flips the sign of the entries with exactly one index equal to 0; the
            // others keep theirs.
            out[i][j] = kAxis[i] * kAxis[j] * sum;
        }
}

// units * S * Bt * (a - b); false when a component leaves the guest's range.
bool relative_translation(const Matrix b, const double a_position[3], const double b_position[3], double units,
                          double out[3])
{
    double delta[3];
    for (int k = 0; k < 3; ++k) delta[k] = a_position[k] - b_position[k];
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += b[k][i] * delta[k];
        // With b unrotated and 100 units per metre, a pose one metre up (y = 1) gives y = -100,
        // and one metre ahead (z = -1) gives z = 100.
        out[i] = units * kAxis[i] * sum;
        // Written as a negated comparison so that NaN is refused as well; finite but huge
        // positions can still overflow on the way here.
        if (!(std::fabs(out[i]) <= kMaxTranslation)) return false;
    }
    return true;
}

// The cast has no range check of its own: callers must have limited value so that value x one fits
// an s32. Halves round away from zero.
s32 fixed(double value, double one) { return static_cast<s32>(std::llround(value * one)); }

struct Projection {
    double fx, fy, ox, oy;
};

// Focal lengths and centre offsets of the field of view on the screen, or false when the view is
// too wide, too narrow or off scale.
bool fov_projection(const double fov[4], int width, int height, Projection *out)
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= kMaxFovAngle) return false;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    // Besides a narrow view, this refuses swapped angles, whose span is negative, and so keeps the
    // divisions below away from zero.
    if (tr - tl <= kMinFovTangentSpan || tu - td <= kMinFovTangentSpan) return false;
    Projection p;
    p.fx = width / (tr - tl);
    p.fy = height / (tu - td);
    // The offset is how far the optical axis lies from the middle of the screen. For a width of
    // 320 and tangents -1.2 and 0.8, fx is 160 and ox is 192 - 160 = 32; a symmetric view gives 0.
    p.ox = -tl * p.fx - width / 2.0;
    // Measured from the top edge, because screen y grows downwards; that is why the up tangent is
    // used and without a minus sign.
    p.oy = tu * p.fy - height / 2.0;
    // Checked on the local copy, so a refused view never reaches out.
    for (double term : {p.fx, p.fy, p.ox, p.oy})
        if (!(std::fabs(term) <= kMaxProjectionTerm)) return false;
    *out = p;
    return true;
}

// Writes each value of the pose twice, rounded to fixed point and as the exact double, both from
// the same input so that they agree. It cannot fail: every range check must be done before.
void fill_pose(const Matrix m, const double t[3], const Projection &p, GteRenderPose *out)
{
    *out = GteRenderPose{};
    out->enabled = static_cast<s32>(sizeof(GteRenderPose));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // 4,096 stands for 1.0 in the rotation, while the view offset below is in whole guest
            // units.
            out->rotation[i][j] = fixed(m[i][j], 4096.0);
            out->matrix[i][j] = m[i][j];
        }
        out->view_offset[i] = fixed(t[i], 1.0);
        out->translation[i] = t[i];
    }
    out->projection_enabled = 1;
    out->focal_x = fixed(p.fx, 65536.0);
    out->focal_y = fixed(p.fy, 65536.0);
    out->centre_x = fixed(p.ox, 65536.0);
    out->centre_y = fixed(p.oy, 65536.0);
    out->projective = 1;
}

} // namespace

extern "C" {

// Every step that can refuse works on locals, and out is written only by the final fill_pose. A
// new check must stay ahead of that call to keep the promise of an untouched out.
int vr_pose_to_view(const double reference_orientation[4], const double reference_position[3],
                    const double view_orientation[4], const double view_position[3], const double fov[4],
                    int width, double units_per_meter, int height, GteRenderPose *out)
{
    Matrix h, e;
    if (!out || !quaternion_rotation(reference_orientation, h) || !quaternion_rotation(view_orientation, e)) return 0;
    if (!units_valid(units_per_meter) || width < 1 || width > kMaxViewWidth || height < 1 || height > kMaxViewHeight)
        return 0;
    if (!finite_vector(reference_position, 3) || !finite_vector(view_position, 3)) return 0;
    Projection projection;
    if (!fov_projection(fov, width, height, &projection)) return 0;
    Matrix m;
    double t[3];
    // The reference goes first because it is the frame the result is expressed in; swapping the
    // two would give the inverse rotation.
    relative_rotation(h, e, m);
    if (!relative_translation(h, view_position, reference_position, units_per_meter, t)) return 0;
    fill_pose(m, t, projection, out);
    return 1;
}

int vr_pose_to_transform(const double orientation_a[4], const double position_a[3], const double orientation_b[4],
                         const double position_b[3], double rotation_out[9], double translation_out[3],
                         double units_per_meter)
{
    Matrix a, b;
    if (!rotation_out || !translation_out || !quaternion_rotation(orientation_a, a) ||
        !quaternion_rotation(orientation_b, b))
        return 0;
    if (!units_valid(units_per_meter) || !finite_vector(position_a, 3) || !finite_vector(position_b, 3)) return 0;
    Matrix m;
    double t[3];
    // The one step left that can refuse comes before any output is written. Pose b is the frame
    // here, so it goes first although the parameters list pose a first.
    if (!relative_translation(b, position_a, position_b, units_per_meter, t)) return 0;
    relative_rotation(b, a, m);
    for (int i = 0; i < 3; ++i) {
        // The result stays in full double precision; nothing is rounded to fixed point on this
        // path.
        for (int j = 0; j < 3; ++j) rotation_out[i * 3 + j] = m[i][j];
        translation_out[i] = t[i];
    }
    return 1;
}

} // extern "C"
