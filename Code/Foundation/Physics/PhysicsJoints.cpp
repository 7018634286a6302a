// Joints over the physics library's constraints: fixed, point, hinge and slider joints map onto
// its own constraints in frames built from one world-space anchor and axis; the distance joint with
// a smallest and a largest length is a constraint of the world's own, since the library has none.
// Motors drive bodyA relative to bodyB: a positive target turns it about the axis (right-handed) or
// moves it along the axis. The library's slider counts the other way, so its target is negated.
#include "Foundation/Physics/PhysicsWorldState.h"

#include <btBulletDynamicsCommon.h>

#include <cfloat>
#include <cmath>

namespace foundation::physics {

namespace {

// One row along the line between the two anchors: it pulls in past maxDistance, pushes out below
// minDistance and holds the length when they are equal. Body A's anchor is its centre of mass;
// body B's is its centre of mass, or a fixed world point when B is the fixed world.
class DistanceConstraint final : public btTypedConstraint
{
public:
    DistanceConstraint(btRigidBody& a, btRigidBody& b, bool toWorld, btVector3 worldAnchor, float minDistance,
                       float maxDistance)
        : btTypedConstraint(CONTACT_CONSTRAINT_TYPE, a, b), m_toWorld(toWorld), m_worldAnchor(worldAnchor),
          m_min(minDistance), m_max(maxDistance)
    {
    }

    btVector3 AnchorB() const { return m_toWorld ? m_worldAnchor : m_rbB.getCenterOfMassPosition(); }
    float CurrentLength() const { return (AnchorB() - m_rbA.getCenterOfMassPosition()).length(); }

    // The row is on near a limit too, so that a step may close the gap but never cross it.
    void getInfo1(btConstraintInfo1* info) override
    {
        const float d = CurrentLength();
        const bool near = m_min == m_max || d >= m_max - kReach || d <= m_min + kReach;
        info->m_numConstraintRows = near && d > 1e-6f ? 1 : 0;
        info->nub = info->m_numConstraintRows ? 5 : 6;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        const btVector3 delta = AnchorB() - m_rbA.getCenterOfMassPosition();
        const float d = delta.length();
        const btVector3 n = delta / d;
        for (int i = 0; i < 3; ++i)
        {
            info->m_J1linearAxis[i] = n[i];
            if (info->m_J2linearAxis)
                info->m_J2linearAxis[i] = -n[i];
        }
        const float k = info->fps * info->erp;
        // J v = n . (vA - vB) is the rate at which the length shrinks; a positive impulse pulls A
        // towards B. Past a limit the error is corrected at the solver's rate; short of it, the
        // whole gap may be closed in this step.
        if (m_min == m_max)
        {
            info->m_constraintError[0] = k * (d - m_max);
        }
        else if (d >= 0.5f * (m_min + m_max))
        {
            info->m_constraintError[0] = d >= m_max ? k * (d - m_max) : info->fps * (d - m_max);
            info->m_lowerLimit[0] = 0.0f;
            info->m_upperLimit[0] = SIMD_INFINITY;
        }
        else
        {
            info->m_constraintError[0] = d <= m_min ? k * (d - m_min) : info->fps * (d - m_min);
            info->m_lowerLimit[0] = -SIMD_INFINITY;
            info->m_upperLimit[0] = 0.0f;
        }
    }

    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0.0f; }

private:
    static constexpr float kReach = 0.05f;
    bool m_toWorld;
    btVector3 m_worldAnchor;
    float m_min;
    float m_max;
};

// A frame at `origin` whose x axis is `x` and whose z axis is `z`, in the local space of `body`.
btTransform LocalFrame(const btRigidBody& body, const btVector3& origin, const btVector3& x, const btVector3& z)
{
    const btVector3 y = z.cross(x);
    btMatrix3x3 basis(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
    return body.getCenterOfMassTransform().inverse() * btTransform(basis, origin);
}

void Wake(PhysicsWorld::Impl& w, BodyId id)
{
    BodySlot* slot = w.Find(id);
    if (slot && slot->motion != MotionKind::Static)
        slot->body->activate(true);
}

void Release(PhysicsWorld::Impl& w, JointSlot& slot)
{
    Wake(w, slot.bodyA);
    Wake(w, slot.bodyB);
    w.world->removeConstraint(slot.constraint);
    delete slot.constraint;
    slot = JointSlot{};
}

} // namespace

Float3 JointPerpendicular(Float3 a) noexcept
{
    if (std::fabs(a.x) > std::fabs(a.y))
        return Float3(a.z, 0.0f, -a.x) / std::sqrt(a.x * a.x + a.z * a.z);
    return Float3(0.0f, a.z, -a.y) / std::sqrt(a.y * a.y + a.z * a.z);
}

void PrepareJoints(PhysicsWorld::Impl& w, float dt)
{
    // A hinge motor's torque limit is an impulse per collision step to the library.
    for (JointSlot& slot : w.joints)
        if (slot.constraint && slot.kind == JointKind::Hinge)
        {
            auto* hinge = static_cast<btHingeConstraint*>(slot.constraint);
            hinge->setMaxMotorImpulse(slot.motorLimit * dt);
        }
}

void DestroyJointsOf(PhysicsWorld::Impl& w, BodyId body)
{
    for (JointSlot& slot : w.joints)
        if (slot.constraint && (slot.bodyA == body || slot.bodyB == body))
            Release(w, slot);
}

void DestroyAllJoints(PhysicsWorld::Impl& w)
{
    for (JointSlot& slot : w.joints)
        if (slot.constraint)
        {
            w.world->removeConstraint(slot.constraint);
            delete slot.constraint;
            slot = JointSlot{};
        }
}

JointId PhysicsWorld::CreateJoint(const JointDesc& desc)
{
    Impl& w = *m_impl;
    BodySlot* a = w.Find(desc.bodyA);
    if (!a)
        return {};
    BodySlot* b = nullptr;
    if (desc.bodyB.IsValid())
    {
        b = w.Find(desc.bodyB);
        if (!b)
            return {};
    }
    if (uint8_t(desc.kind) > uint8_t(JointKind::Distance))
        return {};
    btRigidBody& bodyA = *a->body;
    btRigidBody& bodyB = b ? *b->body : btTypedConstraint::getFixedBody();
    const float length2 = core::LengthSquared(desc.axis);
    const Float3 axis = length2 <= FLT_MIN || !std::isfinite(length2) ? Float3(0, 1, 0) : desc.axis / std::sqrt(length2);
    const btVector3 z = ToBt(axis);
    const btVector3 x = ToBt(JointPerpendicular(axis));
    const btVector3 anchor = ToBt(desc.anchor);

    btTypedConstraint* constraint = nullptr;
    switch (desc.kind)
    {
    case JointKind::Fixed:
    {
        // The bodies keep the pose they have to each other now.
        const btTransform frameA = btTransform::getIdentity();
        const btTransform frameB = bodyB.getCenterOfMassTransform().inverse() * bodyA.getCenterOfMassTransform();
        constraint = new btFixedConstraint(bodyA, bodyB, frameA, frameB);
        break;
    }
    case JointKind::Point:
        constraint = new btPoint2PointConstraint(bodyA, bodyB, bodyA.getCenterOfMassTransform().inverse() * anchor,
                                                 bodyB.getCenterOfMassTransform().inverse() * anchor);
        break;
    case JointKind::Hinge:
    {
        auto* hinge = new btHingeConstraint(bodyA, bodyB, LocalFrame(bodyA, anchor, x, z), LocalFrame(bodyB, anchor, x, z));
        if (desc.limitMax >= desc.limitMin)
            hinge->setLimit(desc.limitMin, desc.limitMax);
        if (desc.motorEnabled)
            hinge->enableAngularMotor(true, desc.motorTargetVelocity, 0.0f);
        constraint = hinge;
        break;
    }
    case JointKind::Slider:
    {
        // The slider's axis is its frames' x axis, placed at body A's centre of mass.
        const btVector3 origin = bodyA.getCenterOfMassPosition();
        auto* slider = new btSliderConstraint(bodyA, bodyB, LocalFrame(bodyA, origin, z, x), LocalFrame(bodyB, origin, z, x),
                                              true);
        slider->setLowerAngLimit(0.0f);
        slider->setUpperAngLimit(0.0f);
        if (desc.limitMax >= desc.limitMin)
        {
            slider->setLowerLinLimit(desc.limitMin);
            slider->setUpperLinLimit(desc.limitMax);
        }
        else
        {
            slider->setLowerLinLimit(1.0f);
            slider->setUpperLinLimit(-1.0f);
        }
        slider->setMaxLinMotorForce(desc.motorLimit);
        slider->setTargetLinMotorVelocity(-desc.motorTargetVelocity);
        slider->setPoweredLinMotor(desc.motorEnabled);
        constraint = slider;
        break;
    }
    case JointKind::Distance:
    {
        const btVector3 far = b ? bodyB.getCenterOfMassPosition() : anchor;
        const float now = (far - bodyA.getCenterOfMassPosition()).length();
        const float low = desc.minDistance < 0.0f ? now : desc.minDistance;
        const float high = desc.maxDistance < 0.0f ? now : desc.maxDistance;
        constraint = new DistanceConstraint(bodyA, bodyB, b == nullptr, anchor, low, high);
        break;
    }
    }
    if (!constraint)
        return {};
    w.world->addConstraint(constraint, false);

    uint32_t index = 0;
    while (index < w.joints.Size() && w.joints[index].constraint)
        ++index;
    if (index == w.joints.Size())
        w.joints.EmplaceBack();
    JointSlot& slot = w.joints[index];
    slot.constraint = constraint;
    slot.bodyA = desc.bodyA;
    slot.bodyB = b ? desc.bodyB : BodyId{};
    slot.kind = desc.kind;
    slot.motorLimit = desc.motorLimit;
    return JointId{index};
}

void PhysicsWorld::DestroyJoint(JointId id)
{
    Impl& w = *m_impl;
    if (!id.IsValid() || id.value >= w.joints.Size() || !w.joints[id.value].constraint)
        return;
    Release(w, w.joints[id.value]);
}

void PhysicsWorld::SetJointMotor(JointId id, bool enabled, float targetVelocity)
{
    Impl& w = *m_impl;
    if (!id.IsValid() || id.value >= w.joints.Size() || !w.joints[id.value].constraint)
        return;
    JointSlot& slot = w.joints[id.value];
    if (slot.kind == JointKind::Hinge)
    {
        auto* hinge = static_cast<btHingeConstraint*>(slot.constraint);
        hinge->enableAngularMotor(enabled, targetVelocity, hinge->getMaxMotorImpulse());
    }
    else if (slot.kind == JointKind::Slider)
    {
        auto* slider = static_cast<btSliderConstraint*>(slot.constraint);
        slider->setTargetLinMotorVelocity(-targetVelocity);
        slider->setPoweredLinMotor(enabled);
    }
    else
    {
        return;
    }
    if (enabled && targetVelocity != 0.0f)
    {
        Wake(w, slot.bodyA);
        Wake(w, slot.bodyB);
    }
}

} // namespace foundation::physics
